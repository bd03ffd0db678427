// The class bits of every code point, as src/tokenizer/unicode_tables.h
// defines them, computed from the Unicode Character Database of the version
// that tiktoken 1.0.22 was built with.
export const UNICODE_VERSION = '16.0.0';
export const CODE_POINT_LIMIT = 0x110000;

export const LETTER = 1 << 0;
export const NUMBER = 1 << 1;
export const SPACE = 1 << 2;
export const UPPERISH = 1 << 3;
export const LOWERISH = 1 << 4;
export const LINE_BREAK = 1 << 5;
export const MULTI_BYTE = 1 << 6;  // a byte property, not a class

async function codePoints(path) {
  const module = await import(`@unicode/unicode-${UNICODE_VERSION}/${path}/code-points.mjs`);
  return module.default;
}

export async function loadClasses() {
  const classes = new Uint8Array(CODE_POINT_LIMIT);
  const mark = async (path, bits) => {
    for (const cp of await codePoints(path)) classes[cp] |= bits;
  };
  await mark('General_Category/Letter', LETTER);
  await mark('General_Category/Number', NUMBER);
  await mark('Binary_Property/White_Space', SPACE);
  for (const name of ['Uppercase_Letter', 'Titlecase_Letter', 'Modifier_Letter', 'Other_Letter', 'Mark']) {
    await mark(`General_Category/${name}`, UPPERISH);
  }
  for (const name of ['Lowercase_Letter', 'Modifier_Letter', 'Other_Letter', 'Mark']) {
    await mark(`General_Category/${name}`, LOWERISH);
  }
  classes[0x0a] |= LINE_BREAK;
  classes[0x0d] |= LINE_BREAK;
  return classes;
}

// Regular-expression sources for the classes, for oracles that must not rely
// on the Unicode version of the running Node.js.
export async function classSource(path) {
  const module = await import(`@unicode/unicode-${UNICODE_VERSION}/${path}/regex.mjs`);
  return module.default.source;
}
