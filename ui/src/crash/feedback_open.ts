// Whether the feedback dialog and the "my feedback" panel are open, apart from the dialogs
// themselves: those come with the signed-in screens (sending feedback needs an account), while
// the crash page and the screens open them from here.
import { createStore } from "../stores/store";
import type { FeedbackPrefill } from "./feedback_dialog";

export const feedbackDialog = createStore<{ open: boolean; prefill: FeedbackPrefill }>({ open: false, prefill: {} });
export const openFeedback = (prefill: FeedbackPrefill = {}) => feedbackDialog.set({ open: true, prefill });
export const closeFeedback = () => feedbackDialog.set({ open: false });

export const myFeedbackPanel = createStore<{ open: boolean }>({ open: false });
export const openMyFeedback = () => myFeedbackPanel.set({ open: true });
