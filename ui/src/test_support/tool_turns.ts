// Whole turns for tool tests: the fake model server, a `vekctl` child that every platform call
// goes to, the turn rig over both, and approval cards answered as the test decides. One call
// registers the hooks; the test reads the parts once they are up.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { Approvals } from "../agent/approvals";
import { initI18n } from "../i18n";
import { setCallOverride } from "../platform/native_call";
import { startFakeModel, type FakeModel } from "./fake_model";
import { openTurnRig, scriptedTurn, type TurnCall, type TurnOutcome, type TurnRig, type TurnRigOptions } from "./turn_rig";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "./vekctl";

// Approvals in "ask" mode with nothing remembered: every action that needs one shows a card.
export function askingApprovals(): Approvals {
  return new Approvals({ modes: { approvalMode: () => "ask", setApprovalMode: () => {} }, sessionWorkspace: () => "w1", always: { read: () => [], write: () => {} } });
}

export interface CardPayload {
  kind: string;
  title: string;
  detail?: string;
  destructive?: boolean;
}

// Answers every action card at once and keeps what it showed, for the test to read.
export class CardAnswers {
  readonly cards: CardPayload[] = [];
  answer: "approve" | "reject" = "approve";

  attach(approvals: Approvals): this {
    approvals.actionQueue.subscribe((c) => {
      if (!c) return;
      this.cards.push(c.payload);
      if (this.answer === "approve") approvals.actionQueue.approve(c.id);
      else approvals.actionQueue.reject(c.id);
    });
    return this;
  }

  reset(): void {
    this.cards.length = 0;
    this.answer = "approve";
  }
}

export interface ToolTurns {
  readonly fake: FakeModel;
  readonly runner: Vekctl;
  readonly rig: TurnRig;
  // A scripted turn in a new conversation ("<prefix><n>"), or in the one named.
  turn(calls: TurnCall[], conversationId?: string): Promise<TurnOutcome>;
}

// Registers the hooks that start and stop the parts; `setup` builds the handlers once the
// server and the child run. Without `vekctl` nothing starts (the tests skip themselves).
export function useToolTurns(prefix: string, setup: (parts: { fake: FakeModel; runner: Vekctl }) => Promise<Omit<TurnRigOptions, "fake" | "runner">> | Omit<TurnRigOptions, "fake" | "runner">): ToolTurns {
  let fake: FakeModel | null = null;
  let runner: Vekctl | null = null;
  let rig: TurnRig | null = null;
  let seq = 0;
  beforeAll(async () => {
    await initI18n();
    if (!HAVE_VEKCTL) return;
    fake = await startFakeModel();
    runner = startVekctl();
    const child = runner;
    setCallOverride((command, args = {}) => child.invoke(command, args));
    rig = await openTurnRig({ fake, runner, ...(await setup({ fake, runner })) });
  });
  afterAll(async () => {
    setCallOverride(null);
    fake?.stop();
    if (runner) {
      await runner.stop();
      removeHome(runner.home);
    }
  });
  beforeEach(async () => {
    await fake?.reset();
  });
  const up = <T>(part: T | null, name: string): T => {
    if (part === null) throw new Error(`the ${name} is not running`);
    return part;
  };
  return {
    get fake() {
      return up(fake, "fake model server");
    },
    get runner() {
      return up(runner, "vekctl child");
    },
    get rig() {
      return up(rig, "turn rig");
    },
    turn: (calls, conversationId = `${prefix}${++seq}`) => scriptedTurn(up(rig, "turn rig"), calls, { conversationId }),
  };
}
