// What a page shows for a failed call. The core refuses with its own text as a bare string; a
// page's own fault arrives as an Error.

/** The text of a failure: a string as it is, else the `message` of any object that has one. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** As `errorText`, but only an Error's message is read; any other object shows as String() writes it. */
export function strictErrorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// A command wrapper that throws before it has a promise (no program API, as in a plain browser)
// fails like a refusal, so that every failure reaches the caller by one path.
export function attempt<T>(run: () => Promise<T>): Promise<T> {
  try {
    return run();
  } catch (error) {
    return Promise.reject(error);
  }
}
