// Images in model output: inline data images show at once; a remote image loads only after
// the user clicks, because its address can carry data out; anything else is not shown.
import { ImageIcon, ImageOff } from "lucide-react";
import { useState } from "react";
import { t } from "../i18n";
import { classifyImage } from "./links";

export function AnswerImage({ src, alt }: { src?: string; alt?: string }) {
  const [allowed, setAllowed] = useState(false);
  const image = classifyImage(src);
  if (image.kind === "inline") return <img className="md-image" src={image.src} alt={alt ?? ""} />;
  if (image.kind === "refused") {
    return (
      <span className="md-image-blocked" data-image="refused" title={t("message:body.imageRefused")}>
        <ImageOff size={14} aria-hidden />
        <span>{alt || t("message:body.imageRefused")}</span>
      </span>
    );
  }
  if (allowed) return <img className="md-image" src={image.src} alt={alt ?? ""} referrerPolicy="no-referrer" loading="lazy" />;
  return (
    <button type="button" className="md-image-blocked" data-image="remote" title={image.src} onClick={() => setAllowed(true)}>
      <ImageIcon size={14} aria-hidden />
      <span>{alt ? `${alt} · ` : ""}{t("message:body.loadImage", { host: image.host })}</span>
    </button>
  );
}
