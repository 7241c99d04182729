// Every message renders inside its own error boundary, named "message:" and the role; a
// message that fails to render shows its raw text instead, and the failure is reported.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportBoundaryError } from "../boot/blackbox";

interface Props {
  role: "user" | "assistant";
  raw: string;
  children: ReactNode;
}

export class MessageBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportBoundaryError(`message:${this.props.role}`, error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="md-body" data-boundary={`message:${this.props.role}`} data-raw="">
        <p style={{ whiteSpace: "pre-wrap" }}>{this.props.raw}</p>
      </div>
    );
  }
}
