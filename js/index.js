'use strict';
// The package entry: the native module's six exports, unchanged, and the
// fit() helper built on them. The exports are listed by name so that
// `import { count } from 'kestrune'` finds them, not only require().
const {
  version,
  count,
  receiptJson,
  NativeClient,
  NativeCancellation,
  NativeFit,
} = require('./native');
const { fit } = require('./fit');

module.exports = {
  version,
  count,
  receiptJson,
  NativeClient,
  NativeCancellation,
  NativeFit,
  fit,
};
