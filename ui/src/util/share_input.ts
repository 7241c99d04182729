// The conversation input of a share: title, model, messages and tool events. A conversation
// in memory is taken from there (older messages added from the repository, with slim tool
// records, when memory holds only a window); otherwise it is read from the repository.
export interface ShareInput<M, T> {
  title: string;
  model: string;
  messages: M[];
  toolEvents: T[];
}

export interface ShareSources<M extends { id: string }, T> {
  inMemory(conversationId: string): (ShareInput<M, T> & { windowed: boolean }) | null;
  fromRepository(conversationId: string): Promise<ShareInput<M, T>>;
  // Messages stored before the given one, oldest first, with their tool records slimmed.
  olderFromRepository(conversationId: string, beforeMessageId: string): Promise<{ messages: M[]; toolEvents: T[] }>;
}

export async function conversationShareInput<M extends { id: string }, T>(
  conversationId: string,
  sources: ShareSources<M, T>,
): Promise<ShareInput<M, T>> {
  const memory = sources.inMemory(conversationId);
  if (!memory) return sources.fromRepository(conversationId);
  const { windowed, ...input } = memory;
  if (!windowed || !input.messages.length) return input;
  const older = await sources.olderFromRepository(conversationId, input.messages[0].id);
  return {
    ...input,
    messages: [...older.messages, ...input.messages],
    toolEvents: [...older.toolEvents, ...input.toolEvents],
  };
}
