// The card of a question the agent asks: one question at a time, lettered options and "Other
// (write your own)", Next/Previous/Submit and "Let it decide". Shown inline by an open
// conversation screen that claims the question, and otherwise as a floating card.
import { ChevronDown, ChevronUp, ExternalLink, MessageCircleQuestion } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { Answers, PendingQuestion, Question, QuestionQueue } from "../agent/approvals/questions";

// What a question host needs of the queue (the local one, or a remote proxy of it).
export type QuestionSource = Pick<QuestionQueue, "snapshot" | "subscribe" | "answer" | "cancel" | "claim">;
import { t } from "../i18n";
import { ActionButton } from "../message/buttons";

export const OTHER = -1;
const SWIPE_DOWN_PX = 40;

// A, B, … Z, AA, AB, …
export function optionLetter(index: number): string {
  let n = index + 1;
  let out = "";
  while (n > 0) {
    const rem = (n - 1) % 26;
    out = String.fromCharCode(65 + rem) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export interface Choice {
  // Option indexes in the order chosen; OTHER for the written answer.
  picked: number[];
  other: string;
}

export const emptyChoice = (): Choice => ({ picked: [], other: "" });

export function toggleChoice(choice: Choice, index: number, multi: boolean): Choice {
  const has = choice.picked.includes(index);
  if (multi) return { ...choice, picked: has ? choice.picked.filter((i) => i !== index) : [...choice.picked, index] };
  return { ...choice, picked: has ? [] : [index] };
}

export function isAnswered(choice: Choice): boolean {
  return choice.picked.length > 0;
}

export function answerOf(question: Question, choice: Choice): string[] {
  return choice.picked.map((i) => (i === OTHER ? choice.other.trim() || t("approval:card.question.other") : question.options[i]?.label ?? ""));
}

export function answersOf(questions: readonly Question[], choices: readonly Choice[]): Answers {
  return questions.map((q, i) => answerOf(q, choices[i] ?? emptyChoice()));
}

// One line per question: the question and its answers, or "Not selected".
export function answerSummary(questions: readonly Question[], answers: Answers): Array<{ question: string; answer: string }> {
  return questions.map((q, i) => {
    const chosen = answers[i] ?? [];
    return { question: q.question, answer: chosen.length > 0 ? chosen.join(t("approval:card.question.separator")) : t("approval:card.question.notSelected") };
  });
}

export interface QuestionCardProps {
  pending: Pick<PendingQuestion, "id" | "questions">;
  onAnswer: (answers: Answers) => void;
  onDecide: () => void;
  remoteDevice?: string;
  // Controls above the card's header (the floating card's link and collapse button).
  toolbar?: ReactNode;
}

function OptionRow({ letter, label, description, selected, multi, onClick }: { letter: string; label: string; description?: string; selected: boolean; multi: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      role={multi ? "checkbox" : "radio"}
      aria-checked={selected}
      onClick={onClick}
      className={`flex w-full items-start gap-3 rounded-xl border px-3 py-2 text-left text-[14px] leading-5 transition-colors ${
        selected
          ? "border-indigo-500 bg-indigo-50 dark:border-indigo-400 dark:bg-indigo-500/15"
          : "border-zinc-200 hover:border-zinc-300 hover:bg-zinc-50 dark:border-zinc-700 dark:hover:border-zinc-600 dark:hover:bg-zinc-800"
      }`}
    >
      <span
        className={`mt-px inline-flex h-5 min-w-5 shrink-0 items-center justify-center rounded-md px-1 text-[11px] font-semibold ${
          selected ? "bg-indigo-600 text-white" : "bg-zinc-100 text-zinc-600 dark:bg-zinc-800 dark:text-zinc-300"
        }`}
        data-letter={letter}
      >
        {letter}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block font-medium">{label}</span>
        {description && <span className="block text-[12.5px] text-zinc-500 dark:text-zinc-400">{description}</span>}
      </span>
    </button>
  );
}

export function QuestionCard({ pending, onAnswer, onDecide, remoteDevice, toolbar }: QuestionCardProps) {
  const { questions } = pending;
  const [step, setStep] = useState(0);
  const [choices, setChoices] = useState<Choice[]>(() => questions.map(emptyChoice));
  const otherField = useRef<HTMLInputElement | null>(null);
  const question = questions[step]!;
  const choice = choices[step] ?? emptyChoice();
  const last = step === questions.length - 1;
  const otherChosen = choice.picked.includes(OTHER);
  useEffect(() => {
    if (otherChosen) otherField.current?.focus();
  }, [otherChosen, step]);
  const update = (next: Choice) => setChoices((all) => all.map((c, i) => (i === step ? next : c)));
  const advance = () => {
    if (!isAnswered(choice)) return;
    if (last) {
      if (choices.every(isAnswered)) onAnswer(answersOf(questions, choices));
    } else setStep(step + 1);
  };
  const onOtherKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (choice.other.trim()) advance();
  };
  return (
    <section className="rounded-2xl border border-zinc-200 bg-white p-4 text-zinc-900 shadow-sm dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100" data-card="question" aria-label={t("approval:card.question.title")}>
      {toolbar}
      <header className="mb-2 flex items-center gap-2 text-[13px] text-zinc-500 dark:text-zinc-400">
        <MessageCircleQuestion size={16} className="text-indigo-600 dark:text-indigo-300" aria-hidden />
        <span className="font-semibold text-zinc-800 dark:text-zinc-100">{t("approval:card.question.title")}</span>
        {remoteDevice && <span>{t("approval:card.question.from", { device: remoteDevice })}</span>}
        {question.multiSelect && <span className="rounded-full bg-zinc-100 px-2 py-0.5 text-[11px] dark:bg-zinc-800">{t("approval:card.question.multi")}</span>}
        {questions.length > 1 && <span className="ml-auto tabular-nums" data-step="">{t("approval:card.question.step", { step: step + 1, total: questions.length })}</span>}
      </header>
      <p className="m-0 mb-3 text-[15px] font-medium leading-6" data-question="">{question.question}</p>
      <div className="space-y-1.5" role={question.multiSelect ? "group" : "radiogroup"}>
        {question.options.map((option, i) => (
          <OptionRow
            key={i}
            letter={optionLetter(i)}
            label={option.label}
            description={option.description}
            selected={choice.picked.includes(i)}
            multi={question.multiSelect}
            onClick={() => update(toggleChoice(choice, i, question.multiSelect))}
          />
        ))}
        <OptionRow
          letter={optionLetter(question.options.length)}
          label={t("approval:card.question.other")}
          selected={otherChosen}
          multi={question.multiSelect}
          onClick={() => update(toggleChoice(choice, OTHER, question.multiSelect))}
        />
        {otherChosen && (
          <input
            ref={otherField}
            type="text"
            value={choice.other}
            placeholder={t("approval:card.question.placeholder")}
            onChange={(e) => update({ ...choice, other: e.target.value })}
            onKeyDown={onOtherKey}
            className="mt-1 w-full rounded-lg border border-zinc-300 bg-white px-3 py-2 text-[14px] outline-none focus:border-indigo-500 dark:border-zinc-600 dark:bg-zinc-950"
          />
        )}
      </div>
      <footer className="mt-4 flex items-center gap-2">
        <ActionButton tone="ghost" data-action="decide" onClick={onDecide}>
          {t("approval:card.question.decide")}
        </ActionButton>
        <span className="flex-1" />
        {step > 0 && (
          <ActionButton data-action="previous" onClick={() => setStep(step - 1)}>
            {t("approval:card.question.previous")}
          </ActionButton>
        )}
        <ActionButton tone="primary" data-action={last ? "submit" : "next"} disabled={last ? !choices.every(isAnswered) : !isAnswered(choice)} onClick={advance}>
          {t(last ? "approval:card.question.submit" : "approval:card.question.next")}
        </ActionButton>
      </footer>
    </section>
  );
}

function useQuestionHead(queue: QuestionSource): PendingQuestion | null {
  // The queue changes its entries in place (a claim), so each notice is taken as a new value.
  const read = (first: PendingQuestion | null) => (first ? { ...first } : null);
  const [head, setHead] = useState<PendingQuestion | null>(() => read(queue.snapshot()));
  useEffect(() => {
    setHead(read(queue.snapshot()));
    return queue.subscribe((first) => setHead(read(first)));
  }, [queue]);
  return head;
}

// The question of one conversation shown inside its screen; showing it claims it, so the
// floating card stays away.
export function InlineQuestion({ queue, sessionId, remoteDevice }: { queue: QuestionSource; sessionId: string; remoteDevice?: string }) {
  const head = useQuestionHead(queue);
  const mine = head && head.sessionId === sessionId ? head : null;
  useEffect(() => {
    if (mine && !mine.claimed) queue.claim(mine.id);
  }, [mine, queue]);
  if (!mine) return null;
  return <QuestionCard key={mine.id} pending={mine} remoteDevice={remoteDevice} onAnswer={(a) => queue.answer(a, mine.id)} onDecide={() => queue.cancel(mine.id)} />;
}

// The floating fallback near the bottom of the window, for a question no open conversation
// screen has claimed; it folds into a pill and back.
export function FloatingQuestionHost({ queue, openConversation, remoteDevice }: { queue: QuestionSource; openConversation: (path: string) => void; remoteDevice?: string }) {
  const head = useQuestionHead(queue);
  const [collapsed, setCollapsed] = useState(false);
  const touchStart = useRef<number | null>(null);
  if (!head || head.claimed) return null;
  const path = `/chat/${encodeURIComponent(head.sessionId)}`;
  if (collapsed) {
    return (
      <button
        type="button"
        data-question-pill=""
        aria-label={t("approval:card.question.expand")}
        onClick={() => setCollapsed(false)}
        className="fixed bottom-5 left-1/2 z-[90] inline-flex -translate-x-1/2 items-center gap-2 rounded-full border border-zinc-200 bg-white px-4 py-2 text-[13px] font-medium text-zinc-800 shadow-lg dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
      >
        <span className="relative flex h-2 w-2">
          <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-indigo-400 opacity-75" />
          <span className="relative inline-flex h-2 w-2 rounded-full bg-indigo-500" />
        </span>
        {t("approval:card.question.title")}
        <ChevronUp size={14} aria-hidden />
      </button>
    );
  }
  return (
    <div
      className="fixed bottom-5 left-1/2 z-[90] w-[min(520px,calc(100vw-32px))] -translate-x-1/2 rounded-2xl shadow-2xl"
      data-floating-question=""
      onTouchStart={(e) => (touchStart.current = e.touches[0]?.clientY ?? null)}
      onTouchEnd={(e) => {
        const start = touchStart.current;
        const end = e.changedTouches[0]?.clientY;
        if (start !== null && end !== undefined && end - start > SWIPE_DOWN_PX) setCollapsed(true);
        touchStart.current = null;
      }}
    >
      <QuestionCard
        key={head.id}
        pending={head}
        remoteDevice={remoteDevice}
        onAnswer={(a) => queue.answer(a, head.id)}
        onDecide={() => queue.cancel(head.id)}
        toolbar={
          <div className="-mt-1 mb-2 flex items-center justify-between border-b border-zinc-100 pb-2 text-[12px] dark:border-zinc-800">
            <button type="button" className="inline-flex items-center gap-1 text-indigo-600 hover:underline dark:text-indigo-300" data-action="open-conversation" onClick={() => openConversation(path)}>
              <ExternalLink size={12} aria-hidden />
              {t("approval:card.question.openConversation")}
            </button>
            <button type="button" className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-zinc-500 hover:bg-zinc-100 dark:hover:bg-zinc-800" data-action="collapse" onClick={() => setCollapsed(true)}>
              {t("approval:card.question.collapse")}
              <ChevronDown size={14} aria-hidden />
            </button>
          </div>
        }
      />
    </div>
  );
}
