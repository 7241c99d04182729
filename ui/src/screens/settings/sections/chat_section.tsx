// Chat: Enter to send, what sending during a running turn does, and the standing approvals
// ("Always allow") with a revoke for each.
import { t } from "../../../i18n";
import { settings } from "../../../stores/settings";
import { useStore } from "../../../stores/store";
import { Button, Group, Notice, Row, SectionFrame, Segmented, Switch } from "../controls";

export function ChatSection() {
  const enter = useStore(settings().store, (x) => x.enterToSend);
  const mid = useStore(settings().store, (x) => x.midTurnSend);
  const always = useStore(settings().store, (x) => x.approvalAlways) ?? [];
  const store = settings();
  return (
    <SectionFrame id="chat" title={t("settings:sections.chat.label")} description={t("settings:sections.chat.description")}>
      <Group>
        <Row label={t("settings:chat.enterToSend")} hint={t("settings:chat.enterToSendHint")} testid="enter-to-send">
          <Switch testid="enter-to-send-switch" checked={enter} onChange={(v) => store.setEnterToSend(v)} label={t("settings:chat.enterToSend")} />
        </Row>
        <Row label={t("settings:chat.midTurn")} hint={t(`settings:chat.midTurnHint.${mid}`)} testid="mid-turn">
          <Segmented
            testid="mid-turn-send" value={mid} onChange={(v) => store.setMidTurnSend(v)}
            options={[{ value: "interject", label: t("settings:chat.interject") }, { value: "queue", label: t("settings:chat.queue") }]}
          />
        </Row>
      </Group>
      <Group title={t("settings:chat.standing")} testid="standing-approvals">
        {always.length === 0 ? (
          <div className="px-4 py-3"><Notice testid="standing-none">{t("settings:chat.standingNone")}</Notice></div>
        ) : (
          always.map((kind) => (
            <Row key={kind} label={<code className="text-[13px]">{kind}</code>} testid={`always-${kind}`}>
              <Button testid="always-revoke" onClick={() => store.setApprovalAlways(always.filter((k) => k !== kind))}>{t("settings:common.revoke")}</Button>
            </Row>
          ))
        )}
      </Group>
    </SectionFrame>
  );
}
