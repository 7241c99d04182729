// Facts the navigation rail shows on its items, set by the features that own them: running
// background tasks and firing scheduled tasks (Tasks), unread feedback replies or a pending
// update (Settings dot), changed project hooks of the current workspace (Hooks dot).
import { createStore } from "./store";

export interface RailBadges {
  tasksRunning: number;
  scheduledRunning: number;
  feedbackUnread: boolean;
  updatePending: boolean;
  hooksChanged: boolean;
}

export const railBadges = createStore<RailBadges>({
  tasksRunning: 0,
  scheduledRunning: 0,
  feedbackUnread: false,
  updatePending: false,
  hooksChanged: false,
});
