'use strict';
// Loads the compiled module built by `npm install` (cmake-js puts it in
// build/Release).
const path = require('node:path');

module.exports = require(path.join(__dirname, '..', 'build', 'Release', 'kestrune.node'));
