"""Attachments end to end in the real window against the fake backend and model server: a
pasted photograph is shrunk to JPEG before it is stored, a pasted small file is stored as it
is, a 40 MB paste is refused with the size message before anything is stored, and a file
dragged in from another program's window is attached by its own path; the message sent names
the attachments, so the model reads them."""
import json
import os
import shutil
import struct
import subprocess
import time

from apptest import main, stop_processes
from conversation_case import COMPOSER, ConversationCase

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"

# Pastes the files a script builds in the page into the composer, as the clipboard would.
PASTE = """
const [kind] = arguments;
const files = [];
if (kind === 'photo') {
  const canvas = document.createElement('canvas');
  canvas.width = 3000; canvas.height = 1500;
  const g = canvas.getContext('2d');
  const img = g.createImageData(3000, 1500);
  for (let i = 0; i < img.data.length; i++) img.data[i] = (i & 3) === 3 ? 255 : Math.random() * 256;
  g.putImageData(img, 0, 0);
  const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
  files.push(new File([blob], 'holiday photo.png', {type: 'image/png'}));
} else if (kind === 'note') {
  files.push(new File(['pasted note\\n'], 'note.txt', {type: 'text/plain'}));
} else if (kind === 'huge') {
  files.push(new File([new Uint8Array(40 * 1048576)], 'huge.bin', {type: 'application/octet-stream'}));
}
const data = new DataTransfer();
for (const f of files) data.items.add(f);
const input = document.querySelector('[data-page] textarea');
input.focus();
input.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
return files.map((f) => f.size);
"""


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def jpeg_size(path):
    """Width and height from a JPEG's first start-of-frame segment."""
    with open(path, "rb") as f:
        data = f.read()
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise AssertionError("no frame in the JPEG")


class Attachments(ConversationCase):
    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()

    def stored(self):
        folder = os.path.join(self.home, ".vek-agent", "attachments")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def paste(self, kind):
        return self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"(async () => {{ {PASTE} }})().then(done, (e) => done('failed: ' + e));", kind, timeout=60)

    def composer_text(self):
        return self.session.execute(f"return document.querySelector({json.dumps(COMPOSER)}).value")

    def wait_for_text(self, needle, timeout=60):
        return self.session.wait_until(
            f"return document.querySelector({json.dumps(COMPOSER)}).value.includes({json.dumps(needle)})", timeout)

    def test_pasted_photo_and_note_are_stored_and_sent(self):
        before = set(self.stored())
        sizes = self.paste("photo")
        self.assertIsInstance(sizes, list, sizes)
        self.assertGreater(sizes[0], 512 * 1024, "the photograph is too small to need shrinking")
        self.assertTrue(self.wait_for_text(".jpg"), f"no reference to the stored photo: {self.composer_text()!r}")
        photo = (set(self.stored()) - before).pop()
        with self.subTest("the photograph is shrunk to a JPEG of at most 2048 px"):
            self.assertRegex(photo, r"^att-\d{14}-holiday-photo-[0-9a-z]{4}\.jpg$")
            self.assertEqual(jpeg_size(os.path.join(self.home, ".vek-agent", "attachments", photo)), (2048, 1024))
            self.assertTrue(self.present("[data-testid=image-thumb] img", 10), "no thumbnail of the photo")
        self.paste("note")
        self.assertTrue(self.wait_for_text(".txt"))
        note = (set(self.stored()) - before - {photo}).pop()
        with self.subTest("a small file is stored unchanged"):
            self.assertRegex(note, r"^att-\d{14}-note-[0-9a-z]{4}\.txt$")
            with open(os.path.join(self.home, ".vek-agent", "attachments", note)) as f:
                self.assertEqual(f.read(), "pasted note\n")
        self.clear_model_log()
        self.script({"text": "I see a photo and a note."})
        text = self.composer_text()
        self.session.execute(
            "const t = document.querySelector(arguments[0]);"
            "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', bubbles: true}));", COMPOSER)
        with self.subTest("the message sent names both stored files"):
            self.assertTrue(self.shows_text("I see a photo and a note.", 30))
            self.assertTrue(self.wait_for_model_request(photo), f"the model never saw {photo} ({text!r})")
            self.assertTrue(self.wait_for_model_request(note))
        self.themes("attachments-sent")

    def test_a_40_mb_paste_is_refused(self):
        before = set(self.stored())
        self.paste("huge")
        message = ("Attachment failed: The attachment is 40 MB, over the 32 MB limit. Drag the file in instead "
                   "(dragging passes the path without copying bytes)")
        self.assertTrue(self.shows_text(message, 30), "no refusal with the size message")
        self.assertEqual(set(self.stored()), before, "a refused file was stored")
        self.assertNotIn("huge", self.composer_text())
        self.themes("attachment-refused")

    def test_a_file_dropped_from_another_window_is_attached_by_its_path(self):
        if not os.path.exists(SYSTEM_PYTHON) or subprocess.run(
                [SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"]).returncode != 0:
            self.skipTest("needs the system Python with PyGObject for the drag source")
        if not shutil.which("xdotool"):
            self.skipTest("needs xdotool")
        dropped = os.path.join(self.project, "quarterly report.csv")
        with open(dropped, "w") as f:
            f.write("q,total\n1,10\n")
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$"],
                                capture_output=True, text=True).stdout.split()
        self.assertTrue(window, "no application window")
        geometry = dict(line.split("=") for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window[0]], capture_output=True, text=True).stdout.split())
        target = (int(geometry["X"]) + int(geometry["WIDTH"]) // 2, int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2)
        source = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "drag_source.py"), dropped, "0", "0"],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (stop_processes((source,)), source.stdout.close()))
        self.assertEqual(source.stdout.readline().strip(), "ready")

        def pointer(*args):
            subprocess.run(["xdotool", *args], check=True)

        pointer("mousemove", "60", "60")
        pointer("mousedown", "1")
        try:
            for step in range(1, 31):
                pointer("mousemove", str(60 + (target[0] - 60) * step // 30), str(60 + (target[1] - 60) * step // 30))
                time.sleep(0.05)
            with self.subTest("dragging over the window shows the drop overlay"):
                self.assertTrue(self.shows_text("Release to add as attachment", 10))
        finally:
            pointer("mouseup", "1")
        self.assertTrue(self.wait_for_text("report.csv", 20), f"the drop attached nothing: {self.composer_text()!r}")
        with self.subTest("a dropped local file is referenced by its own path, not copied"):
            self.assertTrue(self.absent("[data-testid=upload-row]", 10))
            self.assertNotIn("quarterly", " ".join(self.stored()))
        self.clear_model_log()
        self.script({"text": "The report has one row."})
        self.session.execute(
            "const t = document.querySelector(arguments[0]);"
            "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', bubbles: true}));", COMPOSER)
        self.assertTrue(self.shows_text("The report has one row.", 30))
        self.assertTrue(self.wait_for_model_request("quarterly report.csv"), "the model never saw the dropped path")


if __name__ == "__main__":
    main()
