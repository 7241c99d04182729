// @vitest-environment jsdom
// The sign-in screens in a DOM against the fake backend started here: the first mode per
// device family, QR sign-in approved by the "phone" (the test), password sign-in with a kept
// QR code, registration settings, password reset, the browser card's slow hint, the network
// form and the approval page.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { auth } from "../auth";
import { browserSignIn, resetBrowserSignIn, startBrowserSignIn, tokenReceived } from "../auth/browser_signin";
import { PENDING_QR_KEY } from "../auth/qr_signin";
import { md5Hex } from "../auth/md5";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { settings } from "../stores/settings";
import { LoginPage } from "./login_page";
import { QrAuthPage } from "./qr_auth_page";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";

const F = contract.flows;
const S = contract.signIn;

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

let server: FakeBackend;
let base = "";
const realFetch = globalThis.fetch;

beforeAll(async () => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  await initI18n();
  server = await startFakeBackend({ signIn: true });
  base = server.base;
  // Outside the desktop host the client asks the page's own "/api"; here that is the fake.
  globalThis.fetch = (input, init) =>
    realFetch(typeof input === "string" && input.startsWith("/api/") ? base + input.slice(4) : input, init);
});

afterAll(() => {
  globalThis.fetch = realFetch;
  server?.stop();
});

const post = (path: string, body: unknown) => realFetch(base + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());
const script = (body: unknown) => post(F.scriptPath, body);
async function requests(path: string): Promise<Array<{ body: string }>> {
  const seen: Array<{ path: string; body: string }> = await (await realFetch(base + contract.requestLog.path)).json();
  return seen.filter((r) => r.path === path);
}

let root: Root | null = null;
let host: HTMLElement;

beforeEach(async () => {
  await script({ reset: true });
  await realFetch(base + contract.requestLog.path, { method: "DELETE" });
  await auth().logout();
  sessionStorage.clear();
  resetBrowserSignIn();
  router().navigate("/login", { replace: true });
  host = document.createElement("div");
  document.body.replaceChildren(host);
});

afterEach(async () => {
  vi.useRealTimers();
  await act(async () => root?.unmount());
  root = null;
});

async function render(node: React.ReactNode): Promise<void> {
  root = createRoot(host);
  await act(async () => root!.render(node));
}

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector);
const text = (selector: string) => $(selector)?.textContent ?? null;
const path = () => router().store.get().location;

async function until(check: () => unknown, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out; page: " + host.innerHTML.slice(0, 800));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
  }
}

async function type(selector: string, value: string): Promise<void> {
  const input = $<HTMLInputElement>(selector);
  if (!input) throw new Error("no " + selector);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function click(selector: string): Promise<void> {
  const el = $(selector);
  if (!el) throw new Error("no " + selector + " in " + host.innerHTML.slice(0, 800));
  await act(async () => el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
}

describe("first mode by device family", () => {
  it.each([
    ["desktop", "qr", "Say it once. It gets done on your computer."],
    ["mobile", "browser", "Away from your desk, the work keeps moving."],
    ["web", "login", "Say it once. It gets done on your computer."],
  ])("%s starts in %s", async (family, mode, tagline) => {
    await render(<LoginPage family={family} />);
    expect($("main")?.dataset.mode).toBe(mode);
    expect(text(".login-tagline")).toBe(tagline);
    expect(text(".login-subtitle")).toBe("Continue with your Vek Agent account");
  });

  it("the QR way is offered on the desktop only; the browser way on desktop and phones", async () => {
    await render(<LoginPage family="desktop" />);
    await click("#login-with-password");
    expect($("#login-way-qr")?.textContent).toBe("QR code");
    expect($("#login-way-browser")?.textContent).toBe("Authorize");
    expect(text("#login-proxy-entry")).toBe("Network settings");
  });
});

describe("QR sign-in card", () => {
  it("shows the code and its image, follows the phone's scan and approval, then opens /chat", async () => {
    await render(<LoginPage family="desktop" />);
    await until(() => text("#login-qr-code") === "ABCD-2345");
    await until(() => $<HTMLImageElement>("#login-qr-image"));
    const img = $<HTMLImageElement>("#login-qr-image")!;
    expect(img.width).toBe(216);
    expect(decodeURIComponent(img.src)).toMatch(/^data:image\/svg\+xml;charset=utf-8,<svg[^>]*viewBox="0 0 (\d+) \1"/);
    const create = await requests("/user/qr-auth/create");
    expect(JSON.parse(create[0].body)).toEqual({ platform: "web", device_name: "This browser", app_version: "0.0.0" });

    await post("/user/qr-auth/scan", { code: F.qrCode });
    await until(() => text(".login-qr-overlay strong") === "Scanned");
    expect(text(".login-qr-overlay p")).toBe("Confirm on your phone");
    await post("/user/qr-auth/approve", { code: F.qrCode });
    await until(() => path().path === "/chat");
    expect(auth().status).toBe("authenticated");
  });

  it("a rejection offers to try again, which starts a new session", async () => {
    await render(<LoginPage family="desktop" />);
    await until(() => text("#login-qr-code") === "ABCD-2345");
    await post("/user/qr-auth/reject", { code: F.qrCode });
    await until(() => $("[data-qr-view=rejected]"));
    expect(text(".login-qr-outcome strong")).toBe("Rejected on the phone");
    expect(text(".login-qr-outcome p")).toBe("This sign-in request was declined");
    await click("#login-qr-restart");
    await until(() => $("#login-qr-code") && text("#login-qr-code") !== "ABCD-2345");
    expect(text("#login-qr-code")).toMatch(/^[2-9A-Z]{4}-[2-9A-Z]{4}$/);
  });
});

describe("password sign-in", () => {
  it("with a kept pending QR code lands on /qr-auth with it, and the code is gone", async () => {
    sessionStorage.setItem(PENDING_QR_KEY, F.qrCode);
    await render(<LoginPage family="web" />);
    await type("#login-account", `  ${S.email} `);
    await type("#login-password", S.password);
    await click("#login-submit");
    await until(() => path().path !== "/login");
    expect(path()).toEqual({ path: "/qr-auth", search: { c: F.qrCode } });
    expect(sessionStorage.getItem(PENDING_QR_KEY)).toBeNull();
  });

  it("without one goes to /chat; a wrong password shows its text and no proxy link for a backend answer", async () => {
    await render(<LoginPage family="desktop" />);
    await click("#login-with-password");
    await click("#login-submit");
    expect(text("#login-account-error")).toBe("Enter your account");
    expect(text("#login-password-error")).toBe("Enter your password");
    await type("#login-account", S.email);
    await type("#login-password", "wrong");
    await click("#login-submit");
    await until(() => $("#login-alert"));
    expect(text("#login-alert")).toBe("Incorrect password. Please try again.");
    expect($("#login-proxy-link")).toBeNull();
    await type("#login-password", S.password);
    await click("#login-submit");
    await until(() => path().path === "/chat");
  });

  it("a network failure on the desktop offers the proxy form", async () => {
    const saved = globalThis.fetch;
    globalThis.fetch = (input, init) => realFetch(String(input).startsWith("/api/") ? "http://127.0.0.1:1" + String(input) : input, init);
    try {
      await render(<LoginPage family="desktop" />);
      await click("#login-with-password");
      await type("#login-account", S.email);
      await type("#login-password", S.password);
      await click("#login-submit");
      await until(() => $("#login-alert"));
      expect(text("#login-proxy-link")).toBe("Behind a proxy? Set it up");
      await click("#login-proxy-link");
      expect($("main")?.dataset.mode).toBe("proxy");
    } finally {
      globalThis.fetch = saved;
    }
  });
});

async function openRegister(config: Record<string, unknown>): Promise<void> {
  await script({ registerConfig: config });
  await render(<LoginPage family="web" />);
  await click("#login-register");
  await until(() => !$(".login-loading"));
}

describe("a sign-in made without the page", () => {
  // A retry of the start-up or a token from elsewhere signs in while the page is shown.
  it.each([
    ["opens the frame at /chat, replacing the sign-in entry", null, { path: "/chat", search: {} }],
    ["opens a kept pending QR code", F.qrCode, { path: "/qr-auth", search: { c: F.qrCode } }],
  ])("%s", async (_, pending, landing) => {
    if (pending) sessionStorage.setItem(PENDING_QR_KEY, pending);
    await render(<LoginPage family="desktop" />);
    const index = router().currentIndex();
    await act(async () => void (await auth().login(S.email, S.password)));
    await until(() => path().path !== "/login");
    expect(path()).toEqual(landing);
    expect(router().currentIndex()).toBe(index);
    expect(sessionStorage.getItem(PENDING_QR_KEY)).toBeNull();
  });
});

describe("registration", () => {
  it("invite-only requires the invite field", async () => {
    await openRegister({ register_mode: "invite_only", email_verification_required: false });
    expect($("#register-invite")).not.toBeNull();
    await type("#register-email", "new@example.test");
    await type("#register-password", "pw-1");
    await type("#register-confirm", "pw-1");
    await click("#register-submit");
    expect(text("#register-invite-error")).toBe("An invite code is required to register");
    expect(await requests("/user/register")).toEqual([]);
    await type("#register-invite", F.inviteCode);
    await click("#register-submit");
    await until(() => path().path === "/chat");
    expect(JSON.parse((await requests("/user/register"))[0].body)).toMatchObject({ invite_code: F.inviteCode });
  });

  it("with verification off there is no code field and no send button; the digest is sent, never the password", async () => {
    await openRegister({ register_mode: "open", email_verification_required: false });
    expect($("#register-code")).toBeNull();
    expect($("#register-send-code")).toBeNull();
    expect($("#register-invite")).toBeNull();
    await type("#register-email", " new@example.test ");
    await type("#register-password", "pw-1");
    await type("#register-confirm", "pw-2");
    await click("#register-submit");
    expect(text("#register-confirm-error")).toBe("Passwords do not match");
    await type("#register-confirm", "pw-1");
    await click("#register-submit");
    await until(() => path().path === "/chat");
    const body = JSON.parse((await requests("/user/register"))[0].body);
    expect(body).toMatchObject({ email: "new@example.test", password: md5Hex("pw-1") });
    expect(body).not.toHaveProperty("code");
    expect(JSON.stringify(body)).not.toContain("pw-1");
    expect(auth().status).toBe("authenticated");
  });

  it("with verification: code first, CAPTCHA, countdown, then the account is created", async () => {
    await openRegister({ register_mode: "open" });
    await type("#register-email", "new@example.test");
    await type("#register-password", "pw-1");
    await type("#register-confirm", "pw-1");
    await click("#register-submit");
    expect(text("#register-alert")).toBe('Click "Send code" to verify your email first');
    expect(text("#register-send-code")).toBe("Send code");
    await click("#register-send-code");
    expect($("#register-alert")).toBeNull();
    await until(() => $("#register-captcha"));
    await click("#register-captcha-confirm");
    expect(text("#register-captcha-answer-error")).toBe("Enter the CAPTCHA characters");
    await type("#register-captcha-answer", "ZZZZ");
    await click("#register-captcha-confirm");
    await until(() => $("#register-alert"));
    expect(text("#register-alert")).toBe("Human verification failed. Please complete it again.");
    expect($("#register-sent")).toBeNull();
    await type("#register-captcha-answer", F.captcha.answer.toLowerCase());
    await click("#register-captcha-confirm");
    await until(() => $("#register-sent"));
    expect(text("#register-sent")).toBe("Verification code sent to new@example.test");
    expect(text("#register-send-code")).toMatch(/^Resend \((60|59)s\)$/);
    expect($<HTMLButtonElement>("#register-send-code")!.disabled).toBe(true);
    expect(JSON.parse((await requests("/user/registerCode"))[1].body)).toEqual({
      email: "new@example.test", botCode: F.captcha.answer.toLowerCase(), botCodeKey: F.captcha.key,
    });
    await type("#register-code", "12");
    await click("#register-submit");
    expect(text("#register-code-error")).toBe("Enter the email verification code");
    await type("#register-code", F.emailCode);
    await click("#register-submit");
    await until(() => path().path === "/chat");
  });

  it.each([
    ["overseas_only", "Registration is currently open to overseas IPs only"],
    ["", "Registration is not open yet"],
  ])("closed (%s) explains and leads back", async (reason, shown) => {
    await openRegister({ register_mode: "closed", register_closed_reason: reason });
    expect(text("#register-closed")).toBe(shown);
    await click("#register-back");
    expect($("main")?.dataset.mode).toBe("login");
  });
});

describe("password reset", () => {
  it("sends the code, sets the new password and returns to sign-in with the notice", async () => {
    await render(<LoginPage family="web" />);
    await type("#login-account", S.email);
    await click("#login-forgot");
    expect($<HTMLInputElement>("#forgot-email")!.value).toBe(S.email);
    await click("#forgot-submit");
    expect(text("#forgot-code-error")).toBe("Enter the verification code");
    expect(text("#forgot-password-error")).toBe("Enter a new password");
    await click("#forgot-send-code");
    await until(() => $("#forgot-sent"));
    expect(text("#forgot-send-code")).toMatch(/^Resend \((60|59)s\)$/);
    await type("#forgot-code", "9999");
    await type("#forgot-password", "new secret");
    await click("#forgot-submit");
    await until(() => $("#forgot-alert"));
    expect(text("#forgot-alert")).toBe("The verification code is incorrect or has expired. Request a new one.");
    // A failure re-enables the form; the countdown keeps running.
    expect($<HTMLButtonElement>("#forgot-submit")!.disabled).toBe(false);
    expect(text("#forgot-send-code")).toMatch(/^Resend \(\d+s\)$/);
    expect($<HTMLButtonElement>("#forgot-send-code")!.disabled).toBe(true);
    await type("#forgot-code", F.emailCode);
    await click("#forgot-submit");
    await until(() => $("main")?.dataset.mode === "login");
    expect(text("#login-notice")).toBe("Password reset. Please sign in.");
    await type("#login-password", "new secret");
    await click("#login-submit");
    await until(() => path().path === "/chat");
  });
});

describe("browser sign-in card", () => {
  it('"Slower than usual" appears only after ten whole seconds of exchanging', async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    startBrowserSignIn(() => {});
    await render(<LoginPage family="desktop" />);
    expect($("[data-browser-phase]")?.getAttribute("data-browser-phase")).toBe("waiting");
    expect(text("h2")).toBe("Complete authorization in your browser");
    expect(text(".login-browser-card p")).toMatch(/^Opened the authorization page on .+\. If you're signed in there, just confirm\.$/);
    await act(async () => void tokenReceived());
    const steps = () => [...host.querySelectorAll(".login-step")].map((li) => li.getAttribute("data-state"));
    expect(steps()).toEqual(["done", "active", "pending"]);
    await act(async () => void vi.advanceTimersByTime(9_999));
    expect($("#login-browser-slow")).toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(text("#login-browser-slow")).toBe("Slower than usual, still waiting for the server…");
    await click("#login-browser-password");
    expect(browserSignIn.get().phase.kind).toBe("idle");
    expect($("main")?.dataset.mode).toBe("login");
  });
});

describe("network form", () => {
  it.each([
    ["ftp://127.0.0.1:21", "The address must start with http://, https:// or socks5://"],
    ["http://", "The address is missing a host"],
  ])("%s is refused: %s", async (value, shown) => {
    await render(<LoginPage family="desktop" />);
    await click("#login-proxy-entry");
    expect(text("#login-proxy-status")).toBe("Currently connecting directly");
    await type("#login-proxy-url", value);
    await click("#login-proxy-save");
    expect(text("#login-proxy-error")).toBe(shown);
    expect(settings().store.get().proxyOverride).toBeUndefined();
  });

  it("a SOCKS5h loopback address is saved, shown on the entry and cleared again", async () => {
    await render(<LoginPage family="desktop" />);
    await click("#login-proxy-entry");
    await type("#login-proxy-url", "socks5h://127.0.0.1:1080");
    await click("#login-proxy-save");
    await until(() => $("main")?.dataset.mode === "qr");
    expect(text("#login-notice")).toBe("Proxy saved");
    expect(settings().store.get().proxyOverride).toBe("socks5h://127.0.0.1:1080");
    expect(text("#login-proxy-entry")).toBe("Proxy · 127.0.0.1:1080");
    await click("#login-proxy-entry");
    expect($<HTMLInputElement>("#login-proxy-url")!.value).toBe("socks5h://127.0.0.1:1080");
    await click("#login-proxy-clear");
    await until(() => $("main")?.dataset.mode === "qr");
    expect(text("#login-notice")).toBe("Manual proxy cleared");
    expect(settings().store.get().proxyOverride).toBeUndefined();
  });

  it("a kept address that still carries a password shows neither on the entry nor in the field", async () => {
    settings().setProxyOverride("http://alice:entry-pw-93@127.0.0.1:3128");
    await render(<LoginPage family="desktop" />);
    expect(text("#login-proxy-entry")).toBe("Proxy · alice@127.0.0.1:3128");
    await click("#login-proxy-entry");
    expect($<HTMLInputElement>("#login-proxy-url")!.value).toBe("http://alice@127.0.0.1:3128");
    expect(host.innerHTML).not.toContain("entry-pw-93");
    settings().setProxyOverride(null);
  });
});

describe("QR approval page", () => {
  it("signed out: asks to sign in first and keeps the normalised code", async () => {
    await render(<QrAuthPage search={{ c: "abcd-2345" }} />);
    expect(text("#qr-auth-sign-in-first")).toBe("Sign in first, then approve this device");
    expect(sessionStorage.getItem(PENDING_QR_KEY)).toBe(F.qrCode);
    await click("#qr-auth-sign-in");
    expect(path().path).toBe("/login");
  });

  it("signed in: shows the requesting device, authorizes it, and a second visit finds it handled", async () => {
    await post("/user/qr-auth/create", { platform: "linux", device_name: "Lab box", app_version: "1.5.1" });
    await auth().login(S.email, S.password);
    await render(<QrAuthPage search={{ c: "abcd-2345" }} />);
    await until(() => $("#qr-auth-device"));
    expect(text("#qr-auth-device")).toBe("Lab box");
    expect(text("#qr-auth-platform")).toBe("Linux server (CLI)");
    const row = (id: string) => text(`[data-row=${id}] dd`);
    expect([row("code"), row("ip"), row("region"), row("version")]).toEqual([F.qrCode, F.qrRequest.ip, F.qrRequest.region, "v1.5.1"]);
    expect(text(".qr-auth-warning")).toBe("If you didn't just start this sign-in request yourself, reject it");
    await click("#qr-auth-approve");
    await until(() => $("#qr-auth-done"));
    expect(JSON.parse((await requests("/user/qr-auth/approve"))[0].body)).toEqual({ code: F.qrCode });
    await act(async () => root!.unmount());
    await render(<QrAuthPage search={{ c: F.qrCode }} />);
    await until(() => $("#qr-auth-handled"));
    expect(text("#qr-auth-handled")).toBe("This sign-in request has already been handled");
  });

  it.each([
    ["ABC-23", "Enter the complete 8-character sign-in code"],
    ["https://example.com/other", "This is not a Vek Agent sign-in QR code"],
  ])("a typed %s is refused: %s", async (typed, shown) => {
    await auth().login(S.email, S.password);
    await render(<QrAuthPage search={{}} />);
    await type("#qr-auth-code-input", typed);
    await click("#qr-auth-continue");
    expect(text("#qr-auth-entry-error")).toBe(shown);
  });

  it("a pasted sign-in link opens its code", async () => {
    await auth().login(S.email, S.password);
    await render(<QrAuthPage search={{}} />);
    await type("#qr-auth-code-input", "https://site.example/qr?c=wxyz-2345");
    await click("#qr-auth-continue");
    expect(path()).toEqual({ path: "/qr-auth", search: { c: "WXYZ2345" } });
  });
});
