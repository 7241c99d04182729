// Backend error codes, their texts in the user's language, and the ApiError they become.
import { t } from "../i18n";

export class ApiError extends Error {
  code: number;
  sn?: string;
  httpStatus: number;
  constructor(code: number, message: string, httpStatus: number, sn?: string) {
    super(message);
    this.name = "ApiError";
    this.code = code;
    this.httpStatus = httpStatus;
    if (sn !== undefined && sn !== null && sn !== "") this.sn = sn;
  }
}

// code -> [key in errors:api, the text the server sends for it]
export const KNOWN_CODES: Record<number, [string, string]> = {
  [-1]: ["unknown", "服务器错误"],
  [-2]: ["params", "参数校验错误"],
  [-3]: ["route", "访问的接口不存在"],
  [-4]: ["notLogin", "尚未登陆"],
  [-5]: ["access", "当前用户无此接口权限"],
  [-6]: ["password", "密码错误"],
  [-7]: ["userNotExist", "用户不存在"],
  [-9]: ["db", "数据库出错"],
  [-10]: ["limit", "您的请求太多，请稍候重试"],
  [-11]: ["duplicate", "数据重复了，请检查数据"],
  [-12]: ["emailUsed", "该邮箱已被其他人注册"],
  [-13]: ["verifyCode", "验证码错误"],
  [-14]: ["insufficientCredits", "剩余积分不足"],
};

export const CODE_CONVERSATION_TOO_LONG = -19;
export const CODE_CHECKIN_DONE = -29;
export const CODE_SHARE_MISSING = -35;

export function apiErrorMessage(code: number, serverMessage: unknown): string {
  const msg = typeof serverMessage === "string" ? serverMessage.trim() : "";
  const known = KNOWN_CODES[code];
  if (known && (msg === "" || msg === known[1])) return t(`errors:api.${known[0]}`);
  return msg || t("errors:api.codeFallback", { code });
}

// An endpoint this backend does not have yet: callers fall back.
export function isMissingEndpoint(err: unknown): boolean {
  return err instanceof ApiError && (err.httpStatus === 404 || err.code === -3);
}
