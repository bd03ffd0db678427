'use strict';
// The package entry: the native module's exports, unchanged, and the fit()
// helper built on them. Each export is assigned by name so that
// `import { count } from 'kestrune'` finds it, not only require().
const native = require('./native');

exports.version = native.version;
exports.count = native.count;
exports.countTokens = native.countTokens;
exports.receiptJson = native.receiptJson;
exports.NativeClient = native.NativeClient;
exports.NativeCancellation = native.NativeCancellation;
exports.NativeFit = native.NativeFit;
exports.fit = require('./fit').fit;
