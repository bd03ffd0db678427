// Type declarations for kestrune. Every structured value crosses the native
// boundary as JSON text; the types below describe the documents inside.

/** The package version, "0.6.2". */
export function version(): string;

/** The format of an input and of every rendering of it. */
export type FitFormat = 'text' | 'json_data' | 'context' | 'openai_chat' | 'anthropic_messages';
/** What a token count covers. */
export type AccountingScope = 'rendered_text' | 'provider_request';
/** How a count was obtained. */
export type CountBasis = 'exact' | 'estimated' | 'unavailable';
export type BudgetMode = 'strict' | 'best_effort';
export type BudgetStatus = 'met' | 'unmet' | 'indeterminate';
/** Why a fit ended without a selection that met the budget. */
export type FitReason =
  | 'selection_disabled' | 'runtime_unavailable' | 'no_optional_groups' | 'required_over_budget'
  | 'unsupported_selection' | 'selection_limit' | 'scorer_failure' | 'scorer_timeout'
  | 'scorer_queue_timeout' | 'scorer_response_invalid' | 'no_valid_fit' | 'no_gain'
  | 'unknown_accounting' | 'estimated_fit';

/** The message of every Error the module throws or rejects with; `code` is "GenericFailure". */
export type ErrorCodeName =
  | 'InvalidInputError' | 'ConfigError' | 'SafetyError' | 'AccountingError' | 'InternalError'
  | 'CancelledError' | 'BusyError' | 'ClosedError' | 'ScorerError';

export interface TokenCount {
  /** null exactly when the basis is "unavailable". At most 2^53 - 1. */
  tokens: number | null;
  basis: CountBasis;
}

/** The count input document, passed to count() as JSON text. */
export interface CountInput {
  format: FitFormat;
  scope: AccountingScope;
  /** A string for "rendered_text"; the request body for "provider_request". */
  payload: unknown;
}

/**
 * Counts tokens. `counterKind` "encoding" with `counterValue` "o200k_base" or
 * "cl100k_base" counts text exactly; "openai" with "gpt-4o-2024-08-06"
 * estimates a chat request. Resolves with the JSON text of a TokenCount.
 */
export function count(input: string, counterKind: string, counterValue: string): Promise<string>;

/**
 * The exact token count of `text` with the encoding "o200k_base" (default)
 * or "cl100k_base", special tokens such as "<|endoftext|>" allowed; unpaired
 * surrogates count as U+FFFD. For well-formed text, the same count as count()
 * with a "text" document, without building one. (count() and fit() refuse
 * an unpaired surrogate written as an escape, as JSON.stringify writes it;
 * one that stands raw in a document string reads as U+FFFD, as in Node's
 * own string conversions.) Rejects with ConfigError for any other encoding.
 */
export function countTokens(text: string, encoding?: 'o200k_base' | 'cl100k_base'): Promise<number>;

// ---------------------------------------------------------------- input document

export interface TextInput { kind: 'text'; text: string; }
export interface JsonDataInput {
  kind: 'json_data';
  value: unknown;
  /** "json" (default) or "folded" (lossless field folding and value dictionary). */
  representation?: 'json' | 'folded';
}
export type GroupContent =
  | { kind: 'text'; text: string }
  | { kind: 'json_data'; value: unknown; representation?: 'json' | 'folded' };
export interface ContextGroup {
  /** 1 to 256 printable bytes; must not start with "__kr_". */
  id: string;
  /** Default false: the group may be dropped. */
  required?: boolean;
  content: GroupContent;
}
export interface ContextInput {
  kind: 'context';
  /** 1 to 4096 bytes; also what the scorer ranks groups against. */
  query: string;
  groups: ContextGroup[];
}
export interface MessageGroup {
  id: string;
  /** Consecutive, ascending positions in the payload's messages. */
  indices: number[];
  required?: boolean;
}
export interface ChatInput {
  kind: 'openai_chat' | 'anthropic_messages';
  /** The request body as it would be sent to the provider. */
  payload: Record<string, unknown>;
  query?: string | null;
  groups?: MessageGroup[];
}
export type InputDocument = TextInput | JsonDataInput | ContextInput | ChatInput;

/** The options document of NativeClient.begin, as JSON text. */
export interface OptionsDocument {
  target: number;
  mode: BudgetMode;
  allow_selection: boolean;
  counter_kind: 'custom' | 'openai' | 'encoding';
  /** The host's counter identity ("custom"), the model ("openai") or the encoding ("encoding"). */
  counter_value: string;
}

// ---------------------------------------------------------------- actions and receipts

/** A rendering: a string for text formats, the request body for provider formats. */
export type Payload = string | Record<string, unknown>;

export interface CountAction { action: 'count'; format: FitFormat; scope: AccountingScope; payload: Payload; }
export interface ScoreAction { action: 'score'; }
/** `receipt` is the receipt's JSON text. */
export interface DoneAction { action: 'done'; payload: Payload; receipt: string; }
export type Action = CountAction | ScoreAction | DoneAction;

export interface ScorerInfo {
  revision: string;
  manifest_hash: string;
  runtime_id: string;
  device: string;
  precision: string;
  qualification: 'unqualified';
}

export interface Receipt {
  kind: 'kestrune.fit';
  schema_version: '1.0';
  format: FitFormat;
  budget_mode: BudgetMode;
  budget_status: BudgetStatus;
  /** null exactly when the budget was met. */
  reason: FitReason | null;
  target_tokens: number;
  original_tokens: number | null;
  baseline_tokens: number | null;
  final_tokens: number | null;
  accounting: {
    counter_id: string;
    scope: AccountingScope;
    original_basis: CountBasis;
    baseline_basis: CountBasis;
    final_basis: CountBasis;
  };
  /** Compression transforms applied to the output, e.g. "json_field_fold". */
  core_transforms: string[];
  scorer_attempted: boolean;
  scorer_succeeded: boolean;
  selection_applied: boolean;
  scorer: ScorerInfo | null;
  groups_kept: string[];
  groups_dropped: string[];
  warnings: { code: string; message: string }[];
  timings_ms: {
    total: number | null;
    core: number | null;
    accounting: number | null;
    score_queue: number | null;
    startup: number | null;
    scoring: number | null;
  };
}

/** Validates receipt JSON text and returns it in canonical form. */
export function receiptJson(receipt: string): string;

// ---------------------------------------------------------------- native classes

export class NativeCancellation {
  constructor();
  /** Cancels the fit this handle is (or will be) attached to. */
  cancel(): void;
  /** True once a fit has begun with this handle. */
  readonly started: boolean;
}

export class NativeClient {
  /**
   * @param approvalPath a scorer runtime approval file, or null for no scorer
   * @param queueCapacity scoring queue capacity, at most 128
   * @param queueTimeoutMs how long a scoring request may wait, 1 to 120000
   */
  constructor(approvalPath: string | null | undefined, queueCapacity: number, queueTimeoutMs: number);
  /** `input` is InputDocument JSON, `options` OptionsDocument JSON. */
  begin(input: string, options: string, cancellation: NativeCancellation): Promise<NativeFit>;
  /** Cancels every running fit and stops the scorer. */
  close(): Promise<void>;
  /** Starts and loads the scorer ahead of the first fit. */
  warmup(callback: (error: Error | null, result?: string) => void): void;
}

export class NativeFit {
  private constructor();
  /** The first action's JSON text (an Action). */
  readonly action: string;
  /**
   * Answers the current action (a TokenCount JSON text and the counter's identity for a count) and resolves with the next action's JSON text.
   * A refused count reply still answers the count: the fit cannot go on, and should be finished.
   */
  step(reply?: string | null, counterId?: string | null): Promise<string>;
  /** Calls `callback(null, "")` once the pending score is ready. */
  onScore(callback: (error: null, result: string) => void): void;
  /** Throws "CancelledError" once the fit is cancelled. */
  checkCancelled(): void;
  /** Releases the fit; safe to call more than once. */
  finish(): void;
}

// ---------------------------------------------------------------- fit() helper

export interface CustomCounter {
  /** The identity recorded in the receipt; 1 to 256 printable bytes. */
  id: string;
  count(rendering: { format: FitFormat; scope: AccountingScope; payload: Payload }): Promise<TokenCount> | TokenCount;
}

export interface FitOptions {
  /** The token budget. */
  target: number;
  /** Default "strict": only exact counts prove the budget is met. */
  mode?: BudgetMode;
  /** Default true: optional groups may be dropped. */
  allowSelection?: boolean;
  /** Default "encoding:o200k_base". */
  counter?: 'encoding:o200k_base' | 'encoding:cl100k_base' | 'openai:gpt-4o-2024-08-06' | CustomCounter;
  /** A client to fit on (needed for a scorer); by default a private client without a scorer. */
  client?: NativeClient;
  /** Aborting cancels the fit; it then rejects with "CancelledError". */
  signal?: AbortSignal;
}

export interface FitResult {
  payload: Payload;
  receipt: Receipt;
}

/** Drives a whole fit and resolves to the fitted payload and its receipt. */
export function fit(input: InputDocument | string, options: FitOptions): Promise<FitResult>;
