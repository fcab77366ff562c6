// A test of the app's own, which never ships.
'use strict';
const test = require('node:test');
test('the page has a face', () => {});
