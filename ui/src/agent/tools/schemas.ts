// What the model sees of each tool: a description that carries the tool's defaults, limits
// and rules of use, and the JSON schema of its parameters.
import { bool, int, list, num, oneOf, params, record, shape, str, strings, type JsonSchema } from "./schema_builders";

export interface ToolSpec {
  description: string;
  parameters: JsonSchema;
}

const WORKSPACE_PATH = "Path relative to the workspace (absolute paths inside the workspace are accepted).";
const ROOT = "Workspace root to act on (multi-directory workspaces only; an absolute path of one of the roots).";
const STRING_MAP = (description: string) => record(description, { type: "string" });

const COMPUTER_ACTIONS = [
  "probe", "apps", "request_access", "release", "open_app", "snapshot", "screenshot", "wait_for", "press", "focus", "toggle",
  "select", "expand", "collapse", "show_menu", "set_value", "type_text", "increment", "decrement", "scroll_into_view", "click",
  "double_click", "right_click", "move", "hover", "drag", "scroll", "key", "type", "wait", "batch",
];
const BROWSER_ACTIONS = [
  "status", "open", "use_my_chrome", "import_login", "close", "tabs", "new_tab", "close_tab", "goto", "back", "reload",
  "snapshot", "find", "text", "screenshot", "click", "fill", "select", "hover", "scroll_into_view", "key", "scroll", "console",
  "network", "eval", "batch", "front", "wait_for", "run", "save_recipe", "recipes", "delete_recipe", "ask_user_to_point",
];
const SESSION_ACTIONS = [
  "search", "list", "workspaces", "pin", "unpin", "favorite", "unfavorite", "rename", "move", "archive", "unarchive", "tags",
  "tag_create", "tag_add", "tag_remove", "tag_merge",
];
const WORKSPACE_ACTIONS = [
  "list", "create", "switch", "rename", "remove", "pin", "unpin", "reorder", "archive", "unarchive", "add_root", "remove_root",
];
const TASK_KEYS = ["enter", "tab", "esc", "up", "down", "left", "right", "space", "backspace", "ctrl-c", "ctrl-d", "ctrl-z", "ctrl-l"];

const fileTools: Record<string, ToolSpec> = {
  read_file: {
    description:
      "Read a text file of the workspace with line numbers. Read a file before editing it. Long files are read in windows: `offset` is the 1-based first line (negative counts back from the end), `limit` at most 2000 lines. Images and PDFs are returned as attachments.",
    parameters: params(
      {
        path: str(WORKSPACE_PATH),
        offset: int("1-based line to start at; a negative number counts back from the end of the file."),
        limit: int("Number of lines to read (at most 2000)."),
      },
      ["path"],
    ),
  },
  write_file: {
    description:
      "Create a file with the given content. An existing file is only replaced with `overwrite` true (default false); to change part of a file use `edit`. Parent folders are created.",
    parameters: params(
      { path: str(WORKSPACE_PATH), content: str("The whole content of the file."), overwrite: bool("Replace an existing file (default false).") },
      ["path", "content"],
    ),
  },
  edit: {
    description:
      "Replace text in a file you have read. `old_string` must match the file exactly once (or use `replace_all`, default false); `new_string` must differ from it. Send independent edits of several files in the same step.",
    parameters: params(
      {
        path: str(WORKSPACE_PATH),
        old_string: str("The exact text to replace, with enough context to be unique."),
        new_string: str("The replacement text; must differ from old_string."),
        replace_all: bool("Replace every occurrence (default false)."),
      },
      ["path", "old_string", "new_string"],
    ),
  },
  grep: {
    description:
      "Search file contents with a regular expression (ripgrep syntax), honouring ignore files. `output_mode` \"content\" (default) shows matching lines, \"files_with_matches\" only paths, \"count\" counts per file; `head_limit` caps the entries returned.",
    parameters: params(
      {
        pattern: str("Regular expression to search for."),
        path: str("File or folder to search (default the workspace)."),
        glob: str("Only files whose path matches this glob, e.g. \"*.ts\" or \"src/**/*.rs\"."),
        file_type: str("Only files of this type, e.g. \"ts\", \"py\", \"rust\"."),
        case_insensitive: bool("Ignore case (default false)."),
        multiline: bool("Let the pattern span lines (default false)."),
        before_context: int("Lines of context before each match."),
        after_context: int("Lines of context after each match."),
        output_mode: oneOf(["content", "files_with_matches", "count"], "What to return (default \"content\")."),
        head_limit: int("Return at most this many entries."),
      },
      ["pattern"],
    ),
  },
  glob: {
    description: "Find files by glob pattern, e.g. \"**/*.md\". Results are sorted newest first, at most 100.",
    parameters: params({ pattern: str("Glob pattern."), path: str("Folder to search in (default the workspace).") }, ["pattern"]),
  },
  list_dir: {
    description: "List one folder level: names, kinds and sizes. Walk deeper level by level.",
    parameters: params({ path: str("Folder to list (default \".\").") }),
  },
  open_path: {
    description:
      "Open a file or folder with the desktop's default application, or show it in the file manager with `reveal`. Use it when the user asks to see a result outside the chat.",
    parameters: params({ path: str(WORKSPACE_PATH), reveal: bool("Show it in the file manager instead of opening it.") }, ["path"]),
  },
};

const shellTools: Record<string, ToolSpec> = {
  run_shell: {
    description:
      "Run a command in the user's default shell. Commands that only read run at once; others may need the user's approval by risk. The call waits up to `timeout_ms` (default 30000, max 300000); a command still running then keeps running in the background and its output can be read with task_output. Prefer dedicated file tools for reading and editing files. In a multi-directory workspace `cwd` is required and absolute.",
    parameters: params(
      {
        command: str("The command line to run."),
        cwd: str("Working directory, relative to the workspace (default \".\"); required and absolute in a multi-directory workspace."),
        timeout_ms: num("Foreground wait in milliseconds (default 30000, max 300000); the command keeps running in the background afterwards."),
        env: STRING_MAP("Extra environment variables."),
        intent: str("What the command does, in 5-10 words; shown as the card title."),
        outputs: strings("Workspace-relative files the command creates that should be shown as artifacts."),
      },
      ["command"],
    ),
  },
  run_background: {
    description:
      "Start a long-running command (server, watcher, build) as a background task and return at once with its task id. Read its output with task_output, send input with task_input, stop it with kill_task.",
    parameters: params(
      {
        command: str("The command line to run."),
        cwd: str("Working directory, relative to the workspace (required and absolute in a multi-directory workspace)."),
        env: STRING_MAP("Extra environment variables."),
        description: str("A short title of the task."),
      },
      ["command"],
    ),
  },
  monitor: {
    description:
      "Run a command in the background and watch its output: lines matching `pattern` are reported; with `wake_agent` (default false) a match starts a new turn.",
    parameters: params(
      {
        command: str("The command line to run."),
        description: str("What is being watched, in a few words."),
        pattern: str("Regular expression; matching lines are reported."),
        cwd: str("Working directory, relative to the workspace (required and absolute in a multi-directory workspace)."),
        wake_agent: bool("Start a turn when a line matches (default false)."),
      },
      ["command", "description"],
    ),
  },
  task_output: {
    description:
      "Read new output of a background task. `since` is the line number to continue from; `wait_ms` (max 1800000) waits for new lines, or until a line matches `until`.",
    parameters: params({
      task_id: str("The task id (default the most recent task)."),
      since: int("Line number to read from."),
      wait_ms: int("Wait up to this many milliseconds for new output (max 1800000)."),
      until: str("Regular expression matched against new lines; the wait ends at the first match."),
    }),
  },
  task_input: {
    description: "Send text or a key to a background task's terminal. `enter` (default true) presses Enter after the text.",
    parameters: params(
      {
        task_id: str("The task id."),
        text: str("Text to type."),
        key: oneOf(TASK_KEYS, "A key to press instead of text."),
        enter: bool("Press Enter after the text (default true)."),
      },
      ["task_id"],
    ),
  },
  kill_task: {
    description: "Stop a background task and everything it started.",
    parameters: params({ task_id: str("The task id.") }, ["task_id"]),
  },
  scheduler: {
    description:
      "Manage scheduled prompts that run on their own. `interval` is 60s, 5m, 2h, 1d (at least 60 s) or a clock form such as daily@08:00; `window` \"HH:mm-HH:mm\" limits the hours. Defaults: recurring true, fire_immediately false, durable true, expires_in 7 days (\"never\" to keep).",
    parameters: params(
      {
        action: oneOf(["create", "update", "list", "pause", "resume", "delete"], "What to do."),
        id: str("Schedule id (update, pause, resume, delete)."),
        name: str("Name of the schedule."),
        prompt: str("The prompt to run."),
        interval: str("60s, 5m, 2h, 1d (minimum 60 s) or a clock form such as daily@08:00."),
        window: str("Hours in which runs may start, \"HH:mm-HH:mm\"."),
        recurring: bool("Run repeatedly (default true)."),
        fire_immediately: bool("Run once right away (default false)."),
        durable: bool("Survive restarts of the application (default true)."),
        expires_in: str("Lifetime (default 7 days; \"never\" keeps it)."),
        session: oneOf(["current", "new", "per_day", "per_run"], "Which conversation runs go to."),
        history_rounds: int("Rounds of earlier runs kept as context."),
        archive_after_days: int("Archive run conversations after this many days."),
        model: str("Model for the runs."),
        group: str("Model group for the runs."),
        tag: str("Tag given to run conversations."),
      },
      ["action"],
    ),
  },
};

const metaTools: Record<string, ToolSpec> = {
  todo_write: {
    description:
      "Keep this turn's todo list for multi-step work. With `merge` true the given items update the list by id; with false they replace it. Keep exactly one item in_progress while working.",
    parameters: params(
      {
        merge: bool("Merge into the current list by id (true) or replace it (false)."),
        todos: list(
          shape(
            {
              id: str("Stable id of the item."),
              content: str("What to do."),
              status: oneOf(["pending", "in_progress", "completed", "cancelled"], "State of the item."),
            },
            ["id", "content", "status"],
          ),
          "The items.",
        ),
      },
      ["merge", "todos"],
    ),
  },
  ask_user_question: {
    description:
      "Ask the user one or more multiple-choice questions when a decision is theirs. Each question has at least two options; the user may also answer in their own words.",
    parameters: params(
      {
        questions: list(
          shape(
            {
              question: str("The question."),
              options: { ...list(shape({ label: str("Short answer."), description: str("What choosing it means.") }, ["label"]), "At least two options."), minItems: 2 },
              multiSelect: bool("Allow several answers."),
            },
            ["question", "options"],
          ),
          "The questions.",
        ),
      },
      ["questions"],
    ),
  },
  task: {
    description:
      "Start a subagent for a self-contained piece of work. \"explore\" reads and searches only; \"general-purpose\" (default) may also change files; \"gui\" drives desktop applications. Give a complete `prompt`; the subagent sees nothing else of this conversation. `resume` continues an earlier subagent by its id; `run_in_background` returns at once.",
    parameters: params(
      {
        description: str("The task in 3-5 words."),
        prompt: str("Everything the subagent needs to know and do."),
        subagent_type: oneOf(["explore", "general-purpose", "gui"], "Kind of subagent (default \"general-purpose\")."),
        resume: str("Agent id of a subagent to continue."),
        run_in_background: bool("Return at once and report when done."),
      },
      ["description", "prompt"],
    ),
  },
  memory_search: {
    description: "Search the project's memory file for notes from earlier conversations. Returns the best sections (default 6).",
    parameters: params({ query: str("What to look for."), limit: int("Number of sections (default 6).") }, ["query"]),
  },
  memory_write: {
    description:
      "Add or replace a section of the project's memory file: facts worth keeping for later conversations (commands, conventions, decisions). In a multi-directory workspace `root` is required.",
    parameters: params({ heading: str("Section heading."), content: str("Section text (Markdown)."), root: str(ROOT) }, ["heading", "content"]),
  },
};

const webTools: Record<string, ToolSpec> = {
  search_web: {
    description: "Search the web and get the best results with extracts. Use for current facts; open a result with open_url.",
    parameters: params({ query: str("Search query.") }, ["query"]),
  },
  open_url: {
    description: "Read a web page (or PDF) as text.",
    parameters: params({ url: str("http(s) URL.") }, ["url"]),
  },
  repo_clone: {
    description: "Download a GitHub repository into the workspace for reading. `ref` is a branch, tag or commit (default the default branch).",
    parameters: params({ repo: str("owner/name or a GitHub URL."), ref: str("Branch, tag or commit.") }, ["repo"]),
  },
  lsp: {
    description:
      "Ask a language server about code: hover, goToDefinition, findReferences, diagnostics, documentSymbol, workspaceSymbol; \"install\" installs a server (rust-analyzer, typescript, pyright, gopls). Positions are 1-based.",
    parameters: params(
      {
        operation: oneOf(["hover", "goToDefinition", "findReferences", "diagnostics", "documentSymbol", "workspaceSymbol", "install"], "The query."),
        server: oneOf(["rust-analyzer", "typescript", "pyright", "gopls"], "Server to install (install only)."),
        path: str(WORKSPACE_PATH),
        line: int("1-based line."),
        character: int("1-based column."),
        query: str("Symbol name (workspaceSymbol)."),
      },
      ["operation"],
    ),
  },
};

const mediaTools: Record<string, ToolSpec> = {
  generate_image: {
    description:
      "Generate an image and save it in the workspace under images/. Defaults: the image model of the settings, aspect ratio 1:1, quality \"standard\". Up to 4 reference images (workspace paths). Billed per image.",
    parameters: params(
      {
        prompt: str("What to draw."),
        model: str("Image model (default the one chosen in the settings)."),
        aspect_ratio: str("W:H, e.g. 16:9 (default 1:1)."),
        quality: oneOf(["standard", "high", "max"], "Quality (default \"standard\")."),
        transparent_background: bool("Ask for a transparent background where the model supports it."),
        reference_images: strings("Workspace paths of reference images (max 4).", 4),
        filename: str("File name without folder or extension."),
      },
      ["prompt"],
    ),
  },
  generate_video: {
    description:
      "Generate a video clip and save it in the workspace under videos/. Defaults: the video model of the settings. Frames may be workspace images or https URLs; reference videos and audio must be public https URLs. Billed per clip or per second.",
    parameters: params(
      {
        prompt: str("What the clip shows."),
        model: str("Video model (default the one chosen in the settings)."),
        aspect_ratio: str("W:H, e.g. 16:9."),
        duration: int("Length in whole seconds."),
        first_frame: str("Workspace image path or https URL of the first frame."),
        last_frame: str("Workspace image path or https URL of the last frame."),
        reference_images: strings("Reference images (workspace paths or https URLs)."),
        reference_videos: strings("Reference videos (public https URLs only)."),
        reference_audios: strings("Reference audio (public https URLs only)."),
        filename: str("File name without folder or extension."),
      },
      ["prompt"],
    ),
  },
};

const desktopTools: Record<string, ToolSpec> = {
  computer_use: {
    description:
      "Drive desktop applications through the accessibility tree and input. Start with \"probe\" and \"request_access\"; \"snapshot\" lists elements with refs such as e12 (interactive_only default true); act on refs rather than coordinates. \"wait_for\" waits up to 10000 ms; \"batch\" runs at most 20 steps.",
    parameters: params(
      {
        action: oneOf(COMPUTER_ACTIONS, "What to do."),
        app: str("Application name."),
        pid: int("Process id of the application."),
        apps: strings("Applications to ask access for."),
        reason: str("Why access is needed (shown to the user)."),
        planned_actions: num("How many actions are planned."),
        query: str("Text to find."),
        window: str("Window title."),
        ocr: bool("Read text from the screen image."),
        with_image: bool("Attach a screenshot."),
        full_screen: bool("Capture the whole screen."),
        gone: bool("Wait until the element disappears."),
        timeout_ms: int("wait_for limit in milliseconds (up to 10000)."),
        ref: str("Element id from the snapshot, e.g. e12."),
        value: str("Value to set or select."),
        text: str("Text to type."),
        submit: bool("Press Enter afterwards."),
        x: num("X coordinate."),
        y: num("Y coordinate."),
        x2: num("Drag end X."),
        y2: num("Drag end Y."),
        region: list({ type: "number" }, "[x, y, w, h] of a screen region.", 4),
        scroll_direction: oneOf(["up", "down", "left", "right"], "Scroll direction."),
        scroll_amount: num("Scroll amount."),
        duration_ms: int("Duration of a wait or press."),
        interactive_only: bool("Only interactive elements in snapshots (default true)."),
        max_chars: int("Cut the answer at this many characters."),
        offset: int("Continue a long snapshot from this offset."),
        steps: list({ type: "object" }, "Steps of a batch (max 20).", 20),
      },
      ["action"],
    ),
  },
  browser_use: {
    description:
      "Drive a Chromium browser: open pages, read snapshots with refs, click, fill, run scripts and saved recipes. `wait_for` waits for `target` (default 8000 ms, max 30000); scroll moves 600 px by default; `batch` runs at most 20 steps; the browser is visible unless `headless` (default false).",
    parameters: params(
      {
        action: oneOf(BROWSER_ACTIONS, "What to do."),
        url: str("Address to open."),
        tab: str("Tab id."),
        ref: str("Element ref from the snapshot."),
        x: num("X coordinate."),
        y: num("Y coordinate."),
        value: str("Value to fill or select."),
        text: str("Text to type or find."),
        reason: str("Why (shown to the user)."),
        recipe: str("Recipe name to run."),
        params: record("Parameters of the recipe."),
        name: str("Recipe name to save or delete."),
        description: str("Recipe description."),
        target: shape(
          {
            label: str("Accessible label."),
            role: str("ARIA role (with name)."),
            name: str("Accessible name for the role."),
            text: str("Visible text."),
            css: str("CSS selector."),
            nth: int("Which match (0-based)."),
          },
          [],
          "Element to wait for or act on.",
        ),
        timeout_ms: int("wait_for limit (default 8000, max 30000)."),
        key: str("Key to press, e.g. Enter."),
        direction: oneOf(["up", "down", "left", "right"], "Scroll direction."),
        amount: num("Scroll pixels (default 600)."),
        expression: str("JavaScript to evaluate."),
        pattern: str("Filter for console or network entries."),
        limit: int("Number of entries."),
        clear: bool("Clear the field first."),
        full_page: bool("Capture the whole page."),
        labels: bool("Draw ref labels on the screenshot."),
        headless: bool("Run without a window (default false)."),
        max_chars: int("Cut text at this many characters."),
        steps: list({ type: "object" }, "Steps of a batch (max 20).", 20),
      },
      ["action"],
    ),
  },
};

const conversationTools: Record<string, ToolSpec> = {
  session_manage: {
    description:
      "Organise conversations: search, list, pin, favourite, rename, move, archive and tag them. `session_id` may be \"current\"; up to 200 ids at once; titles and tag names at most 20 characters; `limit` default 10, cap 200.",
    parameters: params(
      {
        action: oneOf(SESSION_ACTIONS, "What to do."),
        query: str("Search text."),
        session_id: str("Conversation id, or \"current\"."),
        session_ids: strings("Conversation ids (up to 200).", 200),
        workspace_id: str("Workspace id."),
        tag_ids: strings("Tag ids."),
        into_tag_id: str("Tag to merge into."),
        title: str("New title (at most 20 characters)."),
        name: str("Tag name (at most 20 characters)."),
        color: str("Tag colour."),
        older_than_days: int("Only conversations older than this."),
        include_archived: bool("Include archived conversations."),
        limit: int("Number of results (default 10, cap 200)."),
      },
      ["action"],
    ),
  },
  session_read: {
    description:
      "Read another conversation: \"digest\" (default) summarises, \"content\" gives the messages, \"tools\" the tool calls, \"full\" everything from `from_sequence` (required for full). Several ids (up to 200) give digests only.",
    parameters: params({
      session_id: str("Conversation id."),
      session_ids: strings("Conversation ids (up to 200, digest only).", 200),
      depth: oneOf(["digest", "content", "tools", "full"], "How much to read (default \"digest\")."),
      from_sequence: int("First message sequence (required for full)."),
      limit: int("Number of items."),
      include_ok: bool("Include successful tool results."),
    }),
  },
  session_dispatch: {
    description:
      "Start conversations that work in parallel, send them prompts, wait for them (`until` \"all\" by default, or \"any\"), read their status or stop them. Titles at most 40 characters.",
    parameters: params(
      {
        action: oneOf(["create", "send", "wait", "status", "stop"], "What to do."),
        prompt: str("Prompt to send."),
        title: str("Title (40 characters max)."),
        workspace_id: str("Workspace id."),
        session_id: str("Conversation id."),
        session_ids: strings("Conversation ids."),
        until: oneOf(["all", "any"], "Wait for all (default) or any."),
        timeout_seconds: int("Wait limit in seconds."),
      },
      ["action"],
    ),
  },
  workspace_manage: {
    description: "List, create, switch, rename, order, archive and remove workspaces, and add or remove their root folders (absolute paths).",
    parameters: params(
      {
        action: oneOf(WORKSPACE_ACTIONS, "What to do."),
        path: strings("Absolute directories."),
        name: str("Workspace name."),
        workspace_id: str("Workspace id."),
        direction: oneOf(["up", "down"], "Reorder direction."),
      },
      ["action"],
    ),
  },
  agent_manage: {
    description:
      "Manage agent presets. Names at most 20 characters, descriptions at most 60. `model` is \"current\", \"agent-flagship\", \"fast-cheap\", \"code\" or a model name.",
    parameters: params(
      {
        action: oneOf(["list", "show", "create", "update", "duplicate", "delete", "reset"], "What to do."),
        agent_id: str("Agent id."),
        name: str("Name (20 max)."),
        description: str("Description (60 max)."),
        icon: str("Icon name."),
        color: oneOf(["brand", "search", "read", "think", "info", "ok", "warn", "neutral"], "Colour."),
        system_prompt: str("The agent's instructions."),
        model: str("\"current\", \"agent-flagship\", \"fast-cheap\", \"code\" or a model name."),
        skills: strings("Skills of the agent."),
        skills_add: strings("Skills to add."),
        skills_remove: strings("Skills to remove."),
      },
      ["action"],
    ),
  },
  notification_manage: {
    description: "Read and change notification settings, list recent notifications (limit 1-50, default 10), mark them read, or send a test.",
    parameters: params(
      {
        action: oneOf(["status", "set", "recent", "mark_read", "test"], "What to do."),
        patch: record("Settings to change."),
        limit: int("Number of notifications (1-50, default 10)."),
        category: oneOf(["attention", "result", "task", "remote", "system"], "Category."),
        unread_only: bool("Only unread ones."),
        session_id: str("Conversation id."),
        ids: strings("Notification ids."),
      },
      ["action"],
    ),
  },
  workspace_board: {
    description: "Read the workspace's boards and run their actions: list, read, runs, run, check. `limit` 1-50, default 15.",
    parameters: params(
      {
        action: oneOf(["list", "read", "runs", "run", "check"], "What to do."),
        board: str("Board id."),
        action_id: str("Board action id."),
        params: record("Parameters of the action."),
        run_id: str("Run id."),
        limit: int("Number of runs (1-50, default 15)."),
      },
      ["action"],
    ),
  },
  gateway_manage: {
    description:
      "Manage model gateways (OpenAI-compatible endpoints of the user): list, add, refresh, update, set_key, remove. Defaults: proxy \"inherit\", price_multiplier 1, probe \"recommended\" on add. Keys are stored in the keyring and never shown.",
    parameters: params(
      {
        action: oneOf(["list", "add", "refresh", "update", "set_key", "remove"], "What to do."),
        id: str("Gateway id."),
        base_url: str("Base URL of the API."),
        api_key: str("API key."),
        name: str("Display name."),
        proxy: str("\"inherit\" (default), \"direct\" or a proxy URL."),
        price_multiplier: num("Price multiplier (default 1)."),
        enabled: bool("Whether the gateway is used."),
        probe: oneOf(["none", "recommended", "all"], "Which models to probe (add default \"recommended\")."),
        models: strings("Model names."),
      },
      ["action"],
    ),
  },
  visualize: {
    description:
      "Render a live page beside the chat for progress, findings and decisions. Update by ids; `restart` starts a new page.",
    parameters: params(
      {
        title: str("Page title."),
        status: oneOf(["working", "done", "blocked", "decide"], "State of the work."),
        lede: str("One-paragraph summary."),
        facts: list(
          shape({ value: str("Value."), label: str("Label."), tone: oneOf(["ok", "warn", "bad", "info", "focus", "muted"], "Tone.") }),
          "Key facts.",
        ),
        progress: list(
          shape({
            id: str("Step id."),
            title: str("Step title."),
            state: oneOf(["todo", "doing", "done", "blocked", "error"], "Step state."),
            result: str("Result."),
            detail: str("Detail."),
            before: str("Insert before this id."),
            remove: bool("Remove the step."),
          }),
          "Progress steps.",
        ),
        sections: list(
          shape({
            id: str("Section id."),
            kind: oneOf(["figure", "section", "next", "note"], "Kind."),
            heading: str("Heading."),
            html: str("Body as HTML."),
            before: str("Insert before this id."),
            remove: bool("Remove the section."),
          }),
          "Sections.",
        ),
        head: str("Extra head content."),
        restart: bool("Start a new page."),
        bare: bool("Without the page frame."),
      },
      ["title"],
    ),
  },
};

const extensionTools: Record<string, ToolSpec> = {
  hook_manage: {
    description: "List, inspect, create, update, remove, enable, disable, test hooks and read their logs (`limit` default 20, max 50).",
    parameters: params(
      {
        action: oneOf(["list", "inspect", "create", "update", "remove", "enable", "disable", "test", "logs"], "What to do."),
        hook_id: str("Hook id."),
        scope: oneOf(["user", "project"], "Where the hook lives."),
        root: str(ROOT),
        event: str("Hook event."),
        definition: record("Hook definition."),
        payload: record("Test payload."),
        use_last: bool("Test with the last real payload."),
        limit: int("Log entries (default 20, max 50)."),
      },
      ["action"],
    ),
  },
  save_skill: {
    description:
      "Save a skill: a SKILL.md manual plus files. `name` is 2-64 lowercase letters, digits and hyphens; file paths are relative, at most 4 segments, and not SKILL.md. Scope \"user\" by default.",
    parameters: params(
      {
        name: str("Skill name (lowercase letters, digits, hyphens; 2-64 characters)."),
        description: str("What the skill does."),
        when_to_use: str("When to use it."),
        body: str("The manual (Markdown)."),
        files: list(shape({ path: str("Relative path (at most 4 segments, not SKILL.md)."), content: str("File content.") }, ["path", "content"]), "Extra files."),
        scope: oneOf(["user", "project"], "Where to save (default \"user\")."),
        root: str(ROOT),
        invocation: oneOf(["auto", "manual"], "How it is invoked."),
      },
      ["name", "description", "body"],
    ),
  },
  import_skill: {
    description:
      "Find skills in a source and install them. `source` is \"owner/repo\", \"owner/repo/skills/<name>\", a GitHub URL, \"npm:<package>\" or an absolute path; \"scan\" lists, \"install\" installs.",
    parameters: params(
      {
        action: oneOf(["scan", "install"], "What to do."),
        source: str("Where the skills are."),
        skill: str("Skill to install."),
        name: str("Name to install it under."),
      },
      ["action", "source"],
    ),
  },
  get_mcp_tools: {
    description: "List the tools of the connected MCP servers, or one tool's schema (`tool` with `server`); `pattern` filters by name.",
    parameters: params({ server: str("Server name."), tool: str("Tool name (with server)."), pattern: str("Name filter.") }),
  },
  call_mcp_tool: {
    description: "Call a tool of a connected MCP server. Read its schema with get_mcp_tools first; `description` is shown on the approval card.",
    parameters: params(
      {
        server: str("Server name."),
        tool: str("Tool name."),
        arguments: record("Arguments of the tool."),
        description: str("What the call does (shown on the approval card)."),
      },
      ["server", "tool", "description"],
    ),
  },
  mcp_manage: {
    description: "Add or remove MCP servers, or set how their tools are invoked. Scope \"global\" by default.",
    parameters: params(
      {
        action: oneOf(["add", "remove", "set_invocation"], "What to do."),
        name: str("Server name."),
        invocation: str("How the server's tools are invoked."),
        scope: oneOf(["global", "project"], "Where to configure (default \"global\")."),
        root: str(ROOT),
        command: str("Command of a local server."),
        args: strings("Arguments."),
        env: STRING_MAP("Environment variables."),
        cwd: str("Working directory."),
        url: str("URL of a remote server."),
        headers: STRING_MAP("HTTP headers."),
      },
      ["action", "name"],
    ),
  },
};

const accountTools: Record<string, ToolSpec> = {
  vek_account: {
    description: "Show the user's account: overview (default), model groups, models, or do the daily check-in.",
    parameters: params({
      section: oneOf(["overview", "groups", "models", "checkin"], "What to show (default \"overview\")."),
      group: str("Model group."),
    }),
  },
  vek_usage: {
    description: "Show credit usage. Defaults: period \"week\", type \"consume\"; `limit` max 50.",
    parameters: params({
      period: oneOf(["today", "yesterday", "week", "month"], "Period (default \"week\")."),
      model: str("Only this model."),
      source: oneOf(["vek-agent", "api", "web"], "Only this source."),
      type: oneOf(["consume", "recharge", "error", "all"], "Kind of entries (default \"consume\")."),
      detail: bool("List entries, not only totals."),
      limit: int("Entries (max 50)."),
    }),
  },
  vek_api_key: {
    description: "List, create, update or delete the user's API keys. `models` is an allowlist separated by vertical bars, not commas; `tokens` -1 is unlimited, 0 disabled.",
    parameters: params(
      {
        action: oneOf(["list", "create", "update", "delete"], "What to do."),
        id: num("Key id."),
        title: str("Key title."),
        group_code: str("Model group of the key."),
        models: str("Allowed models separated by \"|\"."),
        tokens: num("Quota (-1 unlimited, 0 disabled)."),
      },
      ["action"],
    ),
  },
  vek_login_sessions: {
    description: "List the account's signed-in devices, sign one out, or sign out all others.",
    parameters: params({ action: oneOf(["list", "revoke", "revoke_others"], "What to do."), sid: str("Session id (revoke).") }, ["action"]),
  },
  vek_device_sign_in: {
    description: "Approve a sign-in of another device with its short code (XXXX-XXXX) or approval link.",
    parameters: params({ code: str("Short code XXXX-XXXX or the approval link.") }, ["code"]),
  },
};

export const TOOL_SPECS: Readonly<Record<string, ToolSpec>> = {
  ...fileTools,
  ...shellTools,
  ...metaTools,
  ...webTools,
  ...mediaTools,
  ...desktopTools,
  ...conversationTools,
  ...extensionTools,
  ...accountTools,
};
