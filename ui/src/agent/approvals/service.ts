// The approvals of one interface: the two card queues, the reviewers, the remembered action
// approvals and the question queue, wired to the workspace modes and the hooks.
import { noHooks, type DispatchHooks } from "../pipeline/hooks";
import { requestAction, RememberedApprovals, type ActionRequest, type AlwaysListStore } from "./actions";
import { QuestionQueue } from "./questions";
import { ApprovalQueue } from "./queue";
import { ReviewerRegistry, REVIEW_TIMEOUT_MS, type ReviewRequest } from "./reviewer";
import { approveShell, runShellApproved, shellPreApproval, type ShellApprovalRequest, type ShellGateInput, type ShellRunInput, type WorkspaceModes } from "./shell";

export const SHELL_APPROVAL_PREFIX = "shell-approval";
export const ACTION_APPROVAL_PREFIX = "action-approval";

export interface ApprovalsOptions {
  modes: WorkspaceModes;
  // The workspace a session is bound to, for the mode its actions are judged under.
  sessionWorkspace: (sessionId: string) => string | null;
  always: AlwaysListStore;
  hooks?: DispatchHooks;
  reviewTimeoutMs?: number;
  onGuardianPending?: (toolId: string, pending: boolean) => void;
}

export class Approvals {
  readonly shellQueue: ApprovalQueue<ShellApprovalRequest>;
  readonly actionQueue: ApprovalQueue<ActionRequest>;
  readonly reviewers: ReviewerRegistry;
  readonly remembered: RememberedApprovals;
  readonly questions = new QuestionQueue();
  hooks: DispatchHooks;

  constructor(private readonly options: ApprovalsOptions) {
    this.hooks = options.hooks ?? noHooks;
    this.reviewers = new ReviewerRegistry(options.reviewTimeoutMs ?? REVIEW_TIMEOUT_MS, options.onGuardianPending);
    this.remembered = new RememberedApprovals(options.always);
    this.shellQueue = new ApprovalQueue(SHELL_APPROVAL_PREFIX, shellPreApproval(options.modes));
    this.actionQueue = new ApprovalQueue<ActionRequest>(
      ACTION_APPROVAL_PREFIX,
      (p) => !p.perItemMemory && this.remembered.isRemembered(p.kind, p.sessionId),
    );
  }

  private shellDeps() {
    return { queue: this.shellQueue, reviewers: this.reviewers, hooks: this.hooks, modes: this.options.modes };
  }

  approveShell(input: ShellGateInput) {
    return approveShell(this.shellDeps(), input);
  }

  runShell(input: ShellRunInput) {
    return runShellApproved(this.shellDeps(), input);
  }

  requestAction(request: ActionRequest, signal?: AbortSignal | null) {
    return requestAction(
      {
        queue: this.actionQueue,
        reviewers: this.reviewers,
        hooks: this.hooks,
        remembered: this.remembered,
        sessionMode: (sessionId) => {
          const ws = this.options.sessionWorkspace(sessionId);
          return ws ? this.options.modes.approvalMode(ws) : "ask";
        },
      },
      request,
      signal,
    );
  }

  review(request: ReviewRequest, signal?: AbortSignal | null) {
    return this.reviewers.review(request, signal);
  }
}
