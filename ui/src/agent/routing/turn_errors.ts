// The text shown for a backend error code of a turn.
import { t } from "../../i18n";

const BY_CODE: Record<number, string> = {
  [-14]: "insufficientCredits",
  [-10]: "rateLimited",
  [-27]: "modelRpm",
  [-19]: "tooLong",
  [-4]: "sessionExpired",
  [-38]: "modelNotInGroup",
};

export function turnErrorText(code: number, message?: string, detail?: string): string {
  if (code === -34) return detail ? t("system:turnError.sensitiveDetail", { detail }) : t("system:turnError.sensitive");
  const key = BY_CODE[code];
  if (key) return t(`system:turnError.${key}`);
  return message?.trim() || t("system:turnError.codeFallback", { code });
}
