// @vitest-environment jsdom
// The account menu over the sign-in store and the fake backend: the e-mail and balance of the
// account, the check-in offered until today's is done (its toast, the refreshed balance), a
// second check-in told as already done, and sign out.
import { act } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { backend } from "../api/backend";
import { auth } from "../auth";
import { checkIn } from "../auth/checkin";
import type { Account } from "../auth/service";
import { initI18n } from "../i18n";
import { container, mountPerTest, root, stubResizeObserver } from "../test_support/dom";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";
import { feedbackState } from "../stores/share_feedback";
import { toaster } from "../util/toasts";
import { AccountMenu, announceCheckIn, type AccountMenuActions } from "./account_menu";

const W = contract.wallet;
let server: FakeBackend;
let signOuts: number;

mountPerTest();

beforeAll(async () => {
  await initI18n();
  stubResizeObserver();
  server = await startFakeBackend();
});

afterAll(() => server?.stop());

beforeEach(async () => {
  signOuts = 0;
  await fetch(server.base + contract.flows.scriptPath, { method: "POST", body: JSON.stringify({ reset: true }) });
  await refreshAccount();
});

const b = () => backend(new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => server.base, language: () => "en-US" }));

async function refreshAccount(): Promise<void> {
  const user = (await b().userInfo()) as Account;
  auth().store.set({ status: "authenticated", user });
}

const actions: AccountMenuActions = {
  checkIn: () => checkIn({ checkin: () => b().checkin({}), refreshAccount }),
  topUp: () => {},
  signOut: async () => void signOuts++,
};

function openMenu(): HTMLElement {
  const trigger = container.querySelector<HTMLButtonElement>("[data-action=account-menu]")!;
  act(() => {
    trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
  });
  return document.querySelector<HTMLElement>("[data-account-menu]")!;
}

const item = (menu: HTMLElement, name: string) => menu.querySelector<HTMLElement>(`[data-menu=${name}]`);
const toastTitles = () => toaster.store.get().toasts.map((x) => x.title);

async function settle(until: () => boolean): Promise<void> {
  for (let i = 0; i < 100 && !until(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
}

describe("account menu", () => {
  it("shows the account's e-mail and balance and checks in once a day", async () => {
    act(() => root.render(<AccountMenu actions={actions} />));
    let menu = openMenu();
    expect(menu.querySelector("[data-account-email]")!.textContent).toBe(contract.signIn.email);
    expect(menu.querySelector("[data-account-credits]")!.textContent).toBe(`${W.credits.toLocaleString("en-US")} credits`);
    expect(item(menu, "check-in")!.textContent).toBe(`Check in +${W.checkinAmount.toLocaleString("en-US")}`);

    await act(async () => item(menu, "check-in")!.click());
    await settle(() => toastTitles().includes(`Checked in: +${W.checkinAmount.toLocaleString("en-US")} credits`));
    expect(toastTitles()).toContain("Checked in: +2,000 credits");

    menu = openMenu();
    expect(item(menu, "check-in")).toBeNull();
    expect(menu.querySelector("[data-account-credits]")!.textContent).toBe(`${(W.credits + W.checkinAmount).toLocaleString("en-US")} credits`);
  });

  it("tells a second check-in of the day as already done", async () => {
    await b().checkin({});
    const outcome = await actions.checkIn();
    act(() => announceCheckIn(outcome));
    expect(toastTitles().at(-1)).toBe("Already checked in today");
  });

  it("signs out from the menu", async () => {
    act(() => root.render(<AccountMenu actions={actions} />));
    const menu = openMenu();
    await act(async () => item(menu, "sign-out")!.click());
    expect(signOuts).toBe(1);
  });

  it("marks a live top-up promotion and unseen share feedback", () => {
    const user = auth().store.get().user!;
    act(() => root.render(<AccountMenu actions={actions} />));
    let menu = openMenu();
    expect(item(menu, "top-up")!.querySelector("[data-bonus]")).toBeNull();
    expect(item(menu, "share-invite")!.querySelector("[data-dot]")).toBeNull();
    act(() => {
      auth().store.set({ status: "authenticated", user: { ...user, activity_config: { enabled: true, bonus_percent: 15 } } });
      feedbackState.set({ unseen: 2 });
    });
    menu = document.querySelector<HTMLElement>("[data-account-menu]")!;
    expect(item(menu, "top-up")!.querySelector("[data-bonus]")!.textContent).toBe("+15% bonus");
    expect(item(menu, "share-invite")!.querySelector("[data-dot]")).not.toBeNull();
    act(() => feedbackState.set({ unseen: 0 }));
  });

  it("shows nothing while nobody is signed in", () => {
    auth().store.set({ status: "anonymous", user: null });
    act(() => root.render(<AccountMenu actions={actions} />));
    expect(container.querySelector("[data-action=account-menu]")).toBeNull();
  });
});
