// Start-up duty of phones: reattach once to the computer this phone controlled last, when it
// is still in the device list. Signed-in state and mode are asked through the small interface
// below; a change of the sign-in state checks again until the duty has run.
export interface ReattachDeps {
  isPhone: boolean;
  signedIn(): boolean;
  localMode(): boolean;
  lastDeviceId(): string | null;
  listDevices(): Promise<Array<{ deviceId: string }>>;
  enterRemoteMode(deviceId: string): Promise<unknown>;
  onSignInChange(listener: () => void): () => void;
}

// Returns the function that stops listening.
export function startPhoneAutoReattach(deps: ReattachDeps): () => void {
  if (!deps.isPhone) return () => {};
  let done = false;
  let checking = false;
  let unsubscribe: (() => void) | null = null;

  const finish = () => {
    done = true;
    unsubscribe?.();
    unsubscribe = null;
  };

  const check = async () => {
    if (done || checking || !deps.signedIn() || !deps.localMode()) return;
    const last = deps.lastDeviceId();
    if (!last) return finish();
    checking = true;
    try {
      // A list that cannot be had leaves the duty for the next sign-in change.
      const devices = await deps.listDevices();
      finish();
      if (devices.some((d) => d.deviceId === last)) await deps.enterRemoteMode(last);
    } catch (err) {
      console.warn("[remote] automatic reattach failed", err);
    } finally {
      checking = false;
    }
  };

  unsubscribe = deps.onSignInChange(() => void check());
  void check();
  return () => {
    unsubscribe?.();
    unsubscribe = null;
  };
}
