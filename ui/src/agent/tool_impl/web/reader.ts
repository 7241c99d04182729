// The shape every page reader answers with: a page, or why it could not read one.

export interface ReadPage {
  title: string;
  finalUrl: string;
  text: string;
  via: string;
  contentType: string;
  bytes: number;
  isHtml: boolean;
  // The source was cut at the fetch limit.
  sourceCut: boolean;
}

export interface ReadFailure {
  message: string;
  // Ends the chain: later readers are not tried.
  final?: boolean;
  // The HTTP status behind the failure, when there was one.
  status?: number;
  nonText?: boolean;
  // Failures of the GitHub reader carry no fetch advice.
  github?: boolean;
  // The page opened but held nothing readable.
  noBody?: string;
}

export type ReadOutcome = { page: ReadPage } | { failure: ReadFailure };

export const pageOf = (page: ReadPage): ReadOutcome => ({ page });
export const failed = (failure: ReadFailure): ReadOutcome => ({ failure });
