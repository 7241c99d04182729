// Device: this computer's name as other devices see it and the application version.
import { useEffect, useState } from "react";
import { auth } from "../../../auth";
import { defaultDeviceName, DEVICE_NAME_MAX_LENGTH, normaliseDeviceName } from "../../../auth/device";
import { t } from "../../../i18n";
import { appVersion } from "../../../platform/adapter";
import { capabilities } from "../../../platform/capabilities";
import { settings } from "../../../stores/settings";
import { useStore } from "../../../stores/store";
import { CommitField, Group, Row, SectionFrame } from "../controls";

export function DeviceSection() {
  const name = useStore(settings().store, (s) => s.remoteDeviceName);
  const email = useStore(auth().store, (s) => (typeof s.user?.email === "string" ? s.user.email : ""));
  const [version, setVersion] = useState("…");
  useEffect(() => void appVersion().then(setVersion, () => setVersion("unknown")), []);
  return (
    <SectionFrame id="device" title={t("settings:sections.device.label")} description={t("settings:sections.device.description")}>
      <Group>
        <Row label={t("settings:account.deviceName")} testid="device-name">
          <CommitField testid="device-name-input" value={name} maxLength={DEVICE_NAME_MAX_LENGTH} width="w-56" placeholder={defaultDeviceName(capabilities().os, email)}
            onCommit={(v) => settings().setRemoteDeviceName(normaliseDeviceName(v))} />
        </Row>
        <Row label={t("settings:about.version")} testid="version"><span className="font-mono text-[13px]">{version}</span></Row>
      </Group>
    </SectionFrame>
  );
}
