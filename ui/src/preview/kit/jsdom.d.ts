// The part of jsdom's API the kit's tests use (the package ships no types).
declare module "jsdom" {
  export class JSDOM {
    constructor(html?: string, options?: Record<string, unknown>);
    readonly window: Window & typeof globalThis & { eval(code: string): unknown };
  }
}
