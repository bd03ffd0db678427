'use strict';
// fit(input, options): the whole fit loop over the native API, for hosts
// that do not need to drive each step themselves.
const native = require('./native');

const BUILT_IN_COUNTERS = new Set(['encoding:o200k_base', 'encoding:cl100k_base', 'openai:gpt-4o-2024-08-06']);
const OPTION_NAMES = new Set(['target', 'mode', 'allowSelection', 'counter', 'client', 'signal']);

// The options document and the custom counter (if any) from the helper's
// options.
function nativeOptions(options) {
  // A misspelt option (allow_selection, say) would otherwise fit with the
  // default the caller meant to change. Options are read through the
  // prototype chain, so inherited names count, and so do hidden own ones.
  const names = new Set(Object.getOwnPropertyNames(options));
  for (const name in options) names.add(name);
  for (const name of names) {
    if (!OPTION_NAMES.has(name)) {
      throw new TypeError(`options.${name} is not an option; they are ${[...OPTION_NAMES].join(', ')}`);
    }
  }
  const { target, mode = 'strict', allowSelection = true, counter = 'encoding:o200k_base' } = options;
  if (!Number.isSafeInteger(target) || target < 0) {
    throw new TypeError('options.target must be a non-negative safe integer');
  }
  let kind;
  let value;
  let custom = null;
  if (typeof counter === 'string') {
    if (!BUILT_IN_COUNTERS.has(counter)) {
      throw new TypeError(`options.counter must be one of ${[...BUILT_IN_COUNTERS].join(', ')} or a custom counter`);
    }
    const colon = counter.indexOf(':');
    kind = counter.slice(0, colon);
    value = counter.slice(colon + 1);
  } else if (counter && typeof counter.id === 'string' && typeof counter.count === 'function') {
    kind = 'custom';
    value = counter.id;
    custom = counter;
  } else {
    throw new TypeError('options.counter must be a counter name or { id, count }');
  }
  const document = JSON.stringify({
    target, mode, allow_selection: allowSelection, counter_kind: kind, counter_value: value,
  });
  return { document, custom };
}

function waitForScore(nativeFit) {
  return new Promise((resolve) => nativeFit.onScore(() => resolve()));
}

/**
 * Fits `input` (an input document, as an object or as JSON text) to
 * `options.target` tokens and resolves to { payload, receipt }.
 */
async function fit(input, options = {}) {
  const inputText = typeof input === 'string' ? input : JSON.stringify(input);
  const { document, custom } = nativeOptions(options);
  const { signal } = options;
  const ownClient = !options.client;
  const client = options.client ?? new native.NativeClient(null, 0, 1000);
  const cancellation = new native.NativeCancellation();
  const onAbort = () => cancellation.cancel();
  if (signal) {
    if (signal.aborted) cancellation.cancel();
    else signal.addEventListener('abort', onAbort, { once: true });
  }
  let nativeFit = null;
  try {
    nativeFit = await client.begin(inputText, document, cancellation);
    let action = JSON.parse(nativeFit.action);
    for (;;) {
      if (action.action === 'done') {
        return { payload: action.payload, receipt: JSON.parse(action.receipt) };
      }
      let next;
      if (action.action === 'count') {
        const counted = await custom.count({ format: action.format, scope: action.scope, payload: action.payload });
        // JSON.stringify gives undefined for undefined or a function, and a
        // step without a reply would be a protocol fault; send null, which
        // is refused as a bad count like any other.
        const reply = JSON.stringify(counted);
        next = await nativeFit.step(reply === undefined ? 'null' : reply, custom.id);
      } else {
        await waitForScore(nativeFit);
        next = await nativeFit.step();
      }
      action = JSON.parse(next);
    }
  } finally {
    if (nativeFit) nativeFit.finish();
    if (signal) signal.removeEventListener('abort', onAbort);
    if (ownClient) await client.close();
  }
}

module.exports = { fit };
