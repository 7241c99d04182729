// Named error boundaries: a caught error is reported (error ring, console, black box with the
// component stack). Hosts fail silently; the page boundary shows the crash card with "Retry"
// (resets and re-resolves the route) and "Back to chats".
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportBoundaryError } from "../boot/blackbox";
import { t } from "../i18n";

export type BoundaryVariant = "silent" | "page";

interface Props {
  name: string;
  variant?: BoundaryVariant;
  // A change of these keys clears a caught error (for example the page being shown).
  resetKeys?: readonly unknown[];
  onRetry?: () => void;
  onBackToChats?: () => void;
  children: ReactNode;
}

interface State {
  error: Error | null;
  keys: readonly unknown[];
}

const sameKeys = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, keys: this.props.resetKeys ?? [] };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    const keys = props.resetKeys ?? [];
    if (sameKeys(keys, state.keys)) return null;
    return { keys, error: null };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportBoundaryError(this.props.name, error, info.componentStack);
  }

  private reset(then?: () => void): void {
    this.setState({ error: null });
    then?.();
  }

  render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    if (this.props.variant !== "page") return null;
    return (
      <main className="crash-card" role="alert" data-boundary={this.props.name} data-page="crash">
        <h2>{t("common:frame.crash.title")}</h2>
        <p className="crash-message">{error.message}</p>
        <div className="crash-actions">
          <button type="button" data-action="retry" onClick={() => this.reset(this.props.onRetry)}>
            {t("common:frame.crash.retry")}
          </button>
          <button type="button" data-action="back-to-chats" onClick={() => this.reset(this.props.onBackToChats)}>
            {t("common:frame.crash.backToChats")}
          </button>
        </div>
      </main>
    );
  }
}
