// The title bar's drag gesture: a window drag starts once the pointer moved more than 3 px
// with the primary button held; a double click without such a movement toggles maximise.
export const DRAG_THRESHOLD_PX = 3;
const PRIMARY = 0;
const PRIMARY_HELD = 1;

export class DragGesture {
  private start: { x: number; y: number } | null = null;
  private dragging = false;
  private moved = false;

  down(x: number, y: number, button: number): void {
    this.dragging = false;
    this.moved = false;
    this.start = button === PRIMARY ? { x, y } : null;
  }

  // True exactly once per gesture: when the window drag should start.
  move(x: number, y: number, buttons: number): boolean {
    const s = this.start;
    if (!s || this.dragging || !(buttons & PRIMARY_HELD)) return false;
    if (Math.hypot(x - s.x, y - s.y) <= DRAG_THRESHOLD_PX) return false;
    this.dragging = true;
    this.moved = true;
    return true;
  }

  up(): void {
    this.start = null;
    this.dragging = false;
  }

  // Whether a double click at the end of this gesture should toggle maximise.
  doubleClick(): boolean {
    return !this.moved;
  }
}
