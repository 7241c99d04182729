// The instruction texts of the built-in skills and of their reference files, in English
// Markdown. "{{ui:<namespace>:<key>}}" stands for the user's own wording of a screen label and
// is filled in when the manual is rendered.

export const BUNDLED_INSTRUCTIONS: Record<string, string> = {
  "vek-agent-guide": `# Using Vek Agent

Vek Agent is a desktop application for Linux. It runs the agent you are talking to, with access to the
workspace folders the user authorised, a shell, a browser, the desktop and the user's account.

## Where things are
- Conversations are listed in the left rail; each one is bound to a workspace (a set of folders).
- {{ui:skills:title}} holds the user's skills, the tool groups ({{ui:skills:tabs.tools}}) and the
  built-in manuals ({{ui:skills:tabs.manuals}}).
- Settings hold the model gateways, the proxy, notifications and the appearance.

## Answering questions about the product
1. Answer from what you can see: the screen names in this manual and the reference files below.
2. When a question is about a setting you cannot see, tell the user where it is and what to choose;
   never claim you changed a setting unless a tool did it and reported success.
3. For anything not covered here, say so plainly rather than guessing.`,

  "workspace-fs": `# Working with files

## Order of work
1. Find before you read: \`glob\` for names, \`grep\` for contents, \`list_dir\` for one folder.
2. Read only what you need with \`read_file\`, using line ranges for large files.
3. Change existing files with \`edit\` (exact text replacement); use \`write_file\` only for new files or
   complete rewrites you have read first.
4. After editing, read the changed region again or run the project's checks.

## Rules
- Paths are inside the workspace; paths with ".." are refused.
- Keep edits small and unique: include enough surrounding text that the old text occurs once.
- Do not reformat code you were not asked to change.
- Binary files (images, archives) are not edited as text.`,

  "mcp-setup": `# Setting up MCP servers

MCP servers add tools. \`mcp_manage\` adds, removes and re-classifies servers; \`get_mcp_tools\` lists what a
server offers; \`call_mcp_tool\` calls one of its tools.

## Never invent a credential
A server that needs a key or token gets it from the user. Ask for it, or tell the user where to create it;
never put a placeholder or a guessed value into a configuration.

## Common servers
- Local servers started as a command (for example through \`npx\` or \`uvx\`) talk over standard streams.
- Hosted servers are reached over HTTP at the address their provider gives, often with a token header.

## Where the configuration goes
- Global: available in every workspace.
- Project: a file in the workspace, shared with everyone who clones it; servers from a project file run
  only after the user approved them.

## Start
Servers start automatically or on demand. Choose on demand for rarely used or heavy servers.

## Troubleshooting
1. Read the server's error log through \`mcp_manage\`.
2. Check that the command exists on PATH and the credentials are set.
3. Restart the server after changing its configuration.`,

  "lsp-setup": `# Language servers

\`lsp\` asks a language server about code. Use \`grep\` for text; use \`lsp\` for meaning.

## The six operations
hover, definition, references, document symbols, workspace symbols and diagnostics.

## Division of labour
- Finding where a name is used across a project: \`lsp\` references (exact) rather than \`grep\` (textual).
- Finding a string, a comment or a configuration key: \`grep\`.

## Missing server
When the server for a language is not installed, \`lsp\` can install the supported ones; ask the user first
when the install needs network access or a toolchain they may not want.

## Diagnostics
Read diagnostics after editing to catch errors before running the build; they lag a moment behind edits.`,

  "run-shell": `# Running shell commands

\`run_shell\` runs a command in the workspace.

- Prefer read-only commands to look around; they may run without asking.
- Commands that write, install or delete are shown to the user for approval depending on the workspace's
  approval mode. Explain why a command is needed before running it.
- Give commands a time limit that fits; hand long builds or servers to background tasks.
- Quote paths, avoid interactive programs, and pass \`--yes\` style flags only when the user agreed.
- Long output is clipped; the full text is saved to a file you can read.`,

  "web-research": `# Researching on the web

## Source priority
1. Official documentation and the project's own repository.
2. Release notes, changelogs and issue threads of the project.
3. Well-known references and standards documents.
4. Blog posts and forums, checked against the above.

## How
- \`search_web\` for candidates, \`open_url\` to read a page, \`repo_clone\` to read a repository's code.
- Quote what you relied on and name the page; say when sources disagree.
- Never paste secrets or private code into a search.`,

  "browser-use": `# Driving a browser

## Choosing the tool
Use \`browser_use\` for web pages; use \`open_url\` when you only need a page's text; use computer use
only for desktop applications.

## Discipline
1. Take a snapshot, act on an element reference from it, then take a new snapshot.
2. One action at a time; wait for the page to settle before the next.
3. Prefer typing into fields and pressing buttons by reference to clicking coordinates.

## Logins
Use the user's own browser when a site needs their login; never type passwords the user did not give you
for that purpose.

## Safety
Do not buy, send, post or delete anything without the user confirming that exact step. Hand steps such as
captchas and two-factor prompts to the user.`,

  "computer-use": `# Operating desktop applications

\`computer_use\` reads the accessibility tree of applications, acts on elements, types and clicks.

## Discipline
1. Snapshot the application, act on an element reference, snapshot again.
2. Use keyboard shortcuts where the application has them.
3. Fall back to screenshots and coordinates only when the tree does not show the control.

## Safety
Confirm with the user before anything that sends, deletes, pays or changes accounts. Stop and hand over
when the screen shows something you did not expect.`,

  "image-gen": `# Generating images

\`generate_image\` creates an image and saves it into the workspace.

- Choose the model by need: photographic, illustration, or text in the image.
- Write the prompt as subject, setting, style, lighting and composition; keep it concrete.
- Pick the size and aspect ratio for where the image will be used.
- On a refusal, say why it was refused and suggest a changed prompt; on a failure, retry once, then report.`,

  "video-gen": `# Generating video

\`generate_video\` starts a video task and saves the result into the workspace.

- Describe one scene: subject, motion, camera and duration.
- Video takes minutes; tell the user it is running and check the task rather than starting another.
- On a failure, report the message; do not start the same task again without a change.`,

  "skill-creator": `# Writing skills

A skill is a folder with a \`SKILL.md\` (front matter and instructions) and optional files it points to.

## What belongs in one
Steps, facts and checks for one kind of task that you would otherwise have to rediscover. Not general
knowledge, not secrets.

## Where it goes
\`save_skill\` writes it to the user's skills folder; \`import_skill\` brings one from a folder, an archive,
GitHub, npm or a URL.

## Fields
- \`name\`: short, lower case with hyphens; it becomes the id.
- \`description\`: one sentence saying what it helps with.
- \`when-to-use\`: the situations that should make the agent read it.
- \`paths\`: file patterns that make it relevant, when it is about certain files.

## Verified facts only
Write down commands and names you have run or read, not ones you expect to exist.

## What to ship
The body, plus at most a few files the body actually refers to (scripts, templates, references).

## Before saving
Re-read the body as someone new to the task, check every path it mentions, and remove anything specific to
one conversation.`,

  "hook-manager": `# Hooks

Hooks run a handler when something happens in the client. \`hook_manage\` creates, tests and removes them.

## Choosing the event
Pick the narrowest event: before or after a tool runs, when a turn starts or ends, when configuration
changes.

## Handler types
A command receives the event as JSON on standard input and answers on standard output; a prompt handler
adds text for the model.

## Protocol facts
- The handler's exit code decides: zero continues, a blocking code stops the step with the handler's text.
- Handlers have a time limit; keep them fast.
- Test a hook with a sample event before relying on it.`,

  "client-basics": `# Client settings

\`notification_manage\` reads and changes when the client shows desktop notifications: when a turn finishes,
when an approval waits, and whether they are shown while the window has focus.

Change only what the user asked for and report the new setting.`,

  visualize: `# Visuals

\`visualize\` publishes a live page beside the chat: charts, tables, diagrams or a small interactive view.

- Keep the page self-contained; data goes in the page, not fetched from elsewhere.
- Choose the chart for the question: trends as lines, comparisons as bars, parts of a whole sparingly.
- Label axes and units; keep colours readable in light and dark themes.`,

  "workspace-board": `# Workspace boards

\`workspace_board\` keeps boards inside the workspace: collections of tiles that show files, notes, data and
small pages.

- Create a board for a recurring view the user wants to come back to.
- Keep tiles small and named; update a tile rather than adding a near copy.
- Deleting a board moves it to the workspace's trash.`,

  "vek-platform": `# The user's account

Tools: \`vek_account\` (profile and groups), \`vek_usage\` (usage and balance), \`vek_api_key\` (API keys),
\`vek_login_sessions\` (signed-in devices), \`vek_device_sign_in\` (sign a device in).

## Groups
Model groups decide which models and prices apply; say which group a key or a request uses.

## Keys
Creating, showing or deleting a key asks the user for approval. Never repeat a key in the conversation
beyond what the user needs; never store it in a file unless asked.

## Signed-in devices
List them before signing one out, and name the device you are about to sign out.`,

  scheduler: `# Scheduled tasks and background commands

- \`scheduler\` runs a prompt at set times. State the schedule back to the user in plain words.
- \`run_background\` starts a long command; \`monitor\` watches its output; \`task_output\` reads it;
  \`task_input\` writes to it; \`kill_task\` stops it.
- Check a background task before starting another of the same kind.
- Stop the tasks you started when they are no longer needed.`,

  "session-organizer": `# Organising conversations

\`session_manage\` searches, renames, tags, archives and deletes conversations; \`session_read\` reads one;
\`session_dispatch\` starts a conversation with a prompt.

- Search before reading; read only the parts you need.
- Deleting needs the user's confirmation of exactly which conversations.`,

  "workspace-manager": `# Workspaces

\`workspace_manage\` lists, creates, switches and arranges workspaces (named sets of folders).

- Adding a folder gives the agent access to it; ask before adding folders the user did not name.
- Switching changes where new conversations work; say which workspace is current afterwards.`,

  "agent-manager": `# Agent presets

\`agent_manage\` creates and edits agent presets: a name, instructions, a model and the tool groups the
agent may use.

- Give presets only the tool groups their job needs.
- Show the user the instructions you are about to save.`,

  "gptvek-api": `# The gpt-vek public API

Use this when the user writes code or configures a tool against the gpt-vek API.

## Base URL and authentication
The base URL and the key come from the user's account (\`vek_api_key\`). Send the key as a bearer token in
the Authorization header. Never write a key into a file the user did not ask for.

## Endpoints
The API follows the OpenAI-compatible chat completions form; list the models the key may use before
choosing one.

## Model naming
Use the model ids exactly as listed for the key's group.

## Streaming
Set \`stream: true\` to receive server-sent events; read until the final event.

## Client set-up
Most OpenAI-compatible clients work by setting the base URL and the key; test with one short request using
\`run_shell\` before building on it.`,
};

export const BUNDLED_REFERENCES: Record<string, Record<string, string>> = {
  "vek-agent-guide": {
    "cli-server": `The command-line server lets other programs reach the agent on this computer.

- It listens on this machine only; other devices reach the agent through remote control instead.
- Requests carry the token the client shows; without it they are refused.`,
    "remote-control": `Remote control lets the user drive this computer's agent from a phone.

- Pairing is started on the desktop and confirmed on the phone.
- The phone sends prompts and approvals; files, commands and skills stay on this computer.
- The user can end a pairing from the desktop at any time.`,
    "ui-map": `Where things are on screen.

- Left rail: conversations, workspaces and the main sections.
- Middle: the conversation, its timeline of tool calls and the composer.
- Right: previews, files and boards.
- {{ui:skills:title}}: {{ui:skills:tabs.mine}}, {{ui:skills:tabs.tools}} and {{ui:skills:tabs.manuals}}.`,
    "third-party-gateways": `Third-party gateways connect other model providers.

- A gateway has an address, a wire style (OpenAI, Responses, Claude or Gemini) and a key kept in the
  desktop keyring.
- Each gateway can use the system proxy, go direct, or use its own proxy.
- When a request fails, check the address, the key and the model id in that order.`,
  },
  "browser-use": {
    "escape-hatch-and-pitfalls": `When browser actions do not work.

- An element reference from an old snapshot fails: take a new snapshot.
- Pop-ups and cookie banners hide the page: close them first.
- Pages that load content as you scroll: scroll, wait, snapshot.
- Iframes: act inside the frame's own snapshot.
- When nothing helps, describe the state and hand the step to the user.`,
  },
  "computer-use": {
    screenshots: `Screenshots are scaled down for the model; coordinates refer to the scaled image unless the tool
says otherwise. Take a fresh screenshot after each action that changes the screen.`,
    "per-app-limits": `Some applications expose little or no accessibility information (games, some custom-drawn
toolkits, remote desktops). In those, work from screenshots and keyboard shortcuts, and expect slower
progress.`,
    "stuck-and-alternatives": `When stuck: press Escape, take a new snapshot, and check which window has focus. Look
for a command-line or file-based way to reach the same result. After two failed attempts, hand the step to
the user with what you saw.`,
  },
  "skill-creator": {
    importing: `Importing skills with \`import_skill\`.

1. Identify the source: a local folder or archive, a GitHub repository or folder, an npm package, or the
   address of a single SKILL.md.
2. Scan it and list the skills found with their descriptions.
3. Install the one the user picks; a name taken by a built-in skill must be changed.
4. Report the files that were left out and why.

Downloaded skills are instructions only: nothing in them is run during import.`,
  },
  visualize: {
    charts: `Chart choices.

- Line: change over time. Bar: comparison between categories. Scatter: relation of two measures.
- Start value axes at zero for bars; label units; sort categories by value unless they have an order.
- At most about seven colours; use one accent to draw attention.`,
  },
  "workspace-board": {
    views: `A board can be shown as a grid of tiles, a list, or one tile at full size. Choose the grid for
overviews and the list for many small items.`,
    examples: `Examples of boards: a release checklist with one tile per step; a data folder with a table tile per
file; a design board with image tiles and notes.`,
    "html-tiles": `An HTML tile shows a small self-contained page. It runs without network access and without
access to the application; keep scripts short and data inline.`,
  },
  "gptvek-api": {
    "video-api": `Video tasks run asynchronously: create the task, then poll its status until it has finished or
failed, then download the result. Keep polling intervals at several seconds.`,
    "errors-and-limits": `Errors and limits.

- 401: the key is missing or wrong. 403: the key's group may not use that model.
- 429: too many requests or the balance is exhausted; wait, or check usage with \`vek_usage\`.
- 5xx: retry after a short wait with backoff.
- Error bodies carry a message and a code; show both to the user.`,
  },
};
