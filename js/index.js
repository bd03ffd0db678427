'use strict';
// The package entry: the native module's exports, unchanged.
const native = require('./native');

module.exports = {
  version: native.version,
  count: native.count,
  receiptJson: native.receiptJson,
  NativeClient: native.NativeClient,
  NativeCancellation: native.NativeCancellation,
  NativeFit: native.NativeFit,
};
