// The approval and question cards of the root: shell and action approvals of every
// conversation, the trust of project hooks files, and the questions no open conversation has
// claimed, over the running engine.
import { useEffect, useState } from "react";
import type { AgentRuntime } from "../../agent/runtime";
import { agentRuntime } from "../../boot/agent";
import { ActionApprovalHost, FloatingQuestionHost, ShellApprovalHost } from "../../cards";
import { navigate } from "../../router/router";
import { ProjectTrustHost } from "../../screens/hooks/trust_card";

// The engine once it runs; hosts mounted before it started stay empty until the next mount.
function useRuntime(): AgentRuntime | null {
  const [runtime, setRuntime] = useState<AgentRuntime | null>(null);
  useEffect(() => {
    let live = true;
    void agentRuntime().then((r) => live && setRuntime(r));
    return () => {
      live = false;
    };
  }, []);
  return runtime;
}

export function ShellApprovalRoot() {
  const runtime = useRuntime();
  return runtime ? <ShellApprovalHost queue={runtime.approvals.shellQueue} /> : null;
}

// Action approvals, and the trust asked for a workspace's hooks file (which waits for no run).
export function ActionApprovalRoot() {
  const runtime = useRuntime();
  return (
    <>
      {runtime ? <ActionApprovalHost queue={runtime.approvals.actionQueue} /> : null}
      <ProjectTrustHost />
    </>
  );
}

export function QuestionRoot() {
  const runtime = useRuntime();
  return runtime ? <FloatingQuestionHost queue={runtime.approvals.questions} openConversation={(path) => navigate(path)} /> : null;
}
