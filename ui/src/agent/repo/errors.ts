// Errors of the conversation service: a code the screens translate, parameters for the
// text, and an English message for logs and the agent's tools.

export type LocalConversationErrorCode =
  | "session_not_found"
  | "tag_not_found"
  | "tags_not_found"
  | "tag_name_taken"
  | "too_many_tags"
  | "merge_source_missing"
  | "merge_target_missing";

export const MAX_TAGS_PER_CONVERSATION = 8;
export const NOT_INITIALIZED = "Local conversation database is not initialized";

export class LocalConversationError extends Error {
  constructor(
    readonly code: LocalConversationErrorCode,
    message: string,
    readonly params: Record<string, unknown> = {},
  ) {
    super(message);
    this.name = "LocalConversationError";
  }
}

export const conversationErrors = {
  sessionNotFound: () => new LocalConversationError("session_not_found", "Local session not found"),
  tagNotFound: () => new LocalConversationError("tag_not_found", "Tag not found"),
  tagsNotFound: (ids: string[]) =>
    new LocalConversationError("tags_not_found", "Tag(s) not found: " + ids.join(", "), { ids: ids.join(", ") }),
  tagNameTaken: (name: string) =>
    new LocalConversationError("tag_name_taken", `A tag named "${name}" already exists; use merge to combine them`, { name }),
  tooManyTags: () =>
    new LocalConversationError(
      "too_many_tags",
      `A session can have at most ${MAX_TAGS_PER_CONVERSATION} tags; pick the most relevant ones`,
      { max: MAX_TAGS_PER_CONVERSATION },
    ),
  mergeSourceMissing: () => new LocalConversationError("merge_source_missing", "The tag to merge does not exist"),
  mergeTargetMissing: () => new LocalConversationError("merge_target_missing", "The merge target tag does not exist"),
};
