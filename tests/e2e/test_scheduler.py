"""Scheduled tasks in the real application: a task whose time passed while the application was
closed (and whose last run was cut off by that exit) fires a few seconds after the start, runs a
real turn against the fake model in a conversation of its own, shows on the tasks page and posts
its notice to the inbox; a minute later its interval fires it again; the runs are in the stored
document; and the tasks page creates a task through its form."""
import json
import time

from apptest import main
from conversation_case import ConversationCase
from test_sign_in_backend import ACCOUNT, IN_FRAME, ON_LOGIN

TASK_ID = "task-e2edigst"
ACTION_CARD = "[data-card=action-approval]"
ANSWER = "Digest: all quiet on the build."


def overdue_task(now_ms):
    return {
        "id": TASK_ID, "name": "Morning digest", "prompt": "Summarise what changed in the build since the last run.",
        "intervalMs": 60_000, "intervalText": "1m", "recurring": True, "fireImmediately": False, "durable": True,
        "model": "m-a", "groupCode": "default", "status": "active", "expiresAt": None,
        "createdAt": now_ms - 3 * 3_600_000, "nextFireAt": now_ms - 2 * 3_600_000, "lastFiredAt": now_ms - 3 * 3_600_000,
        "fireCount": 1,
        "runs": [{"id": "run-cutoff01", "trigger": "schedule", "startedAt": now_ms - 3 * 3_600_000, "status": "running"}],
        "stats": {"runs": 0, "ok": 0, "error": 0, "skipped": 0, "interrupted": 0, "credits": 0, "credited": 0,
                  "durationMs": 0, "timed": 0, "consecutiveErrors": 0},
    }


class ScheduledTasks(ConversationCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(cls.app_data("scheduler.json"), "w") as f:
            json.dump({"doc": {"schemaVersion": 1, "tasks": [overdue_task(int(time.time() * 1000))]}}, f)

    def stored_runs(self):
        with open(self.app_data("scheduler.json")) as f:
            doc = json.load(f)["doc"]
        task = next(t for t in doc["tasks"] if t["id"] == TASK_ID)
        return task["runs"]

    def ok_runs_shown(self):
        return self.session.execute(
            "return document.querySelectorAll(`[data-task-detail] [data-run] [data-run-status=ok]`).length")

    def test_a_missed_task_fires_after_the_start_then_every_minute(self):
        self.script(*[{"text": ANSWER}] * 8)
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=20))
        self.session.execute(f"location.hash = '#/tasks?task={TASK_ID}'")
        self.assertTrue(self.present(f"[data-task-detail='{TASK_ID}']"), "the task's page did not open")
        # The run cut off by the last exit is recorded as interrupted at the start.
        self.assertTrue(self.present("[data-task-detail] [data-run='run-cutoff01'] [data-run-status=interrupted]"))
        # Overdue: it fires 5 s after the start and its turn answers.
        self.assertTrue(self.session.wait_until("return document.querySelectorAll('[data-task-detail] [data-run] [data-run-status=ok]').length >= 1", 45),
                        "the missed run did not fire after the start")
        self.assertTrue(self.wait_for_model_request("Summarise what changed in the build"))
        self.assertTrue(self.shows_text(ANSWER, 10), "the run's answer is not on the tasks page")
        self.screenshot("scheduler-task-detail")

        # Its notice is in the notification centre, unread, leading to the run's conversation.
        self.session.execute("location.hash = '#/notifications'")
        self.assertTrue(self.shows_text('Scheduled task "Morning digest" ran'), "no inbox notice of the finished run")
        self.screenshot("scheduler-notice")

        # A real minute later the interval fires it again.
        self.session.execute(f"location.hash = '#/tasks?task={TASK_ID}'")
        self.assertTrue(self.session.wait_until(
            "return document.querySelectorAll('[data-task-detail] [data-run] [data-run-status=ok]').length >= 2", 100),
            "the interval did not fire a second run")
        runs = self.stored_runs()
        self.assertEqual([r["status"] for r in runs][:3], ["ok", "ok", "interrupted"], runs)
        # The second run waited for its interval: a real minute after the first one started.
        self.assertGreaterEqual(runs[0]["startedAt"] - runs[1]["startedAt"], 59_000, runs)
        self.assertTrue(all(r["sessionId"].startswith(f"sched-{TASK_ID}-") for r in runs[:2]), runs)

        # The run's conversation holds the answer.
        self.session.execute(f"location.hash = '#/chat/' + encodeURIComponent({json.dumps(runs[0]['sessionId'])})")
        self.assertTrue(self.shows_text(ANSWER, 20), "the run's conversation does not show the answer")

        # The form creates a task; it is listed with its schedule.
        self.session.execute("location.hash = '#/tasks?edit=new'")
        self.assertTrue(self.present("[data-task-form=new]"))
        self.type_into("[data-task-form] input[name=name]", "Weekly cleanup")
        self.type_into("[data-task-form] textarea[name=prompt]", "List stale branches.")
        self.click("[data-task-form] [data-action=save]")
        self.assertTrue(self.present("[data-task-list]"))
        self.assertTrue(self.shows_text("Weekly cleanup"))
        self.assertTrue(self.shows_text("Every 1 hour"))
        self.screenshot("scheduler-tasks")
        self.themes("scheduler-tasks")

    def stored_names(self):
        with open(self.app_data("scheduler.json")) as f:
            return [t.get("name") for t in json.load(f)["doc"]["tasks"]]

    def test_b_the_agent_schedules_a_prompt_only_after_the_user_allows_it(self):
        self.sign_in_and_pick_model()
        args = {"action": "create", "name": "Nightly notes", "prompt": "Write tonight's release notes.", "interval": "1d"}
        self.script({"calls": [{"name": "scheduler", "id": "call_sched", "arguments": json.dumps(args)}]},
                    {"text": "The nightly notes are scheduled."})
        self.send("schedule the release notes every day")
        self.assertTrue(self.present(ACTION_CARD, 60), "no approval card for the new schedule")
        self.assertTrue(self.shows_text('Schedule "Nightly notes" (1d)', 5))
        self.assertNotIn("Nightly notes", self.stored_names(), "the task was stored before the user allowed it")
        self.screenshot("scheduler-approval")
        self.session.execute(
            "const b = document.querySelector(arguments[0] + ' [data-action=confirm]') || "
            "document.querySelector(arguments[0] + ' [data-action=allow-once]'); b.click();", ACTION_CARD)
        self.assertTrue(self.shows_text("The nightly notes are scheduled.", 60), "the turn did not finish")
        self.assertIn("Nightly notes", self.stored_names())
        self.assertTrue(any("Created scheduled task task-" in r for r in self.model_requests()),
                        "the model did not get the tool's answer")
        self.session.execute("location.hash = '#/tasks'")
        self.assertTrue(self.shows_text("Nightly notes"))
        self.assertTrue(self.shows_text("Every 1 day"))


if __name__ == "__main__":
    main()
