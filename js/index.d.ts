/** The package version, "0.6.2". */
export function version(): string;

/** How a count was obtained. */
export type CountBasis = 'exact' | 'estimated' | 'unavailable';

/** The format of a payload. */
export type FitFormat = 'text' | 'json_data' | 'context' | 'openai_chat' | 'anthropic_messages';

/** What a token count covers. */
export type AccountingScope = 'rendered_text' | 'provider_request';

/** The count input document, passed to `count` as JSON text. */
export interface CountInput {
  format: FitFormat;
  scope: AccountingScope;
  /** A string for "rendered_text"; the request body for "provider_request". */
  payload: unknown;
}

/** The count result, returned by `count` as JSON text. */
export interface TokenCount {
  tokens: number | null;
  basis: CountBasis;
}

/**
 * Counts tokens. `input` is the JSON text of a CountInput; `counterKind` is
 * "encoding" (with `counterValue` "o200k_base" or "cl100k_base") or "openai"
 * (with `counterValue` "gpt-4o-2024-08-06"). Resolves with the JSON text of
 * a TokenCount, e.g. '{"tokens":21,"basis":"exact"}'. Rejects with an Error
 * whose message is an error code name ("AccountingError", "ConfigError", ...)
 * and whose `code` is "GenericFailure".
 */
export function count(input: string, counterKind: string, counterValue: string): Promise<string>;
