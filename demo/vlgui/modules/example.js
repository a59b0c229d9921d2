"use strict";

// Template for a new module <id>: copy example.manifest.js, example.settings.js and this file
// to <id>.manifest.js, <id>.settings.js and <id>.js, and put <id> into the descriptor's "id"
// and into the call below.
vlapp.defineModule("example", {
  // Builds the page into the container; context holds id, name, preset, settings (the
  // descriptor's "settings"), modules, bridge (_vlapp, or null outside vlapp),
  // execute(command, options), createProgress() (a bar shown by set(percent) while work runs,
  // taken away by hide()), createButton(label, action), createCard(container, title),
  // createParagraph(text, className) and createTask(card, label, action).
  show(container, context) {
    const text = document.createElement("p");
    text.textContent = context.settings.text || "";
    container.appendChild(text);
  },
  // Receives the application events that the frame does not handle itself.
  onEvent(name, data) {
  },
});
