'use strict';
// The package entry: the native module's six exports, unchanged, and the
// fit() helper built on them.
const native = require('./native');
const { fit } = require('./fit');

module.exports = {
  version: native.version,
  count: native.count,
  receiptJson: native.receiptJson,
  NativeClient: native.NativeClient,
  NativeCancellation: native.NativeCancellation,
  NativeFit: native.NativeFit,
  fit,
};
