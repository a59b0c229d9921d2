"use strict";

// The update page: vlapp checks for a newer version (automatically after "ready", or when
// asked with "window-updatecheck.show"), downloads the accepted update, checks it, starts the
// installer and quits. Everything it does arrives as "window-updatecheck.auto".
vlapp.defineModule("update", (function () {
  // Kept while the module is not on show; the frame hands this module the update reports
  // even then, so the page shows the latest state when it is opened.
  const state = {
    phase: "idle",    // idle, searching, available, latest, tooOld, checkError, downloading, finished, downloadError, cancelled
    offer: null,      // the "check-available" report: version, information, url, checksum, notify_url
    progress: null,   // the last "download-progress" report
    error: "",
  };

  let view = null;    // elements of the page last shown
  let execute = null;

  const megabytes = bytes => (bytes / 1048576).toLocaleString("de-DE", { maximumFractionDigits: 1 }) + " MB";

  function progressText(progress) {
    const current = Number(progress.current);
    const total = Number(progress.total);
    const bandwidth = Number(progress.bandwidth);
    const amount = total > 0 ? `${megabytes(current)} von ${megabytes(total)}` : `${megabytes(current)} (Größe unbekannt)`;
    // The first report comes at once, before a bandwidth can be measured.
    const speed = bandwidth > 0 ? ` – ${Math.round(bandwidth / 1024).toLocaleString("de-DE")} kB/s` : "";
    return `Wird heruntergeladen … ${amount}${speed}`;
  }

  function statusText() {
    switch (state.phase) {
    case "idle": return "Noch nicht gesucht.";
    case "searching": return "Es wird nach Updates gesucht …";
    case "available": return "Ein Update ist verfügbar.";
    case "latest": return "Sie verwenden die neueste Version.";
    case "tooOld": return "Für diese Version gibt es kein Update auf diesem Weg. "
      + "Bitte installieren Sie die neue Version von Hand.";
    case "downloading": return state.progress ? progressText(state.progress) : "Der Download wurde gestartet …";
    case "finished": return "Das Update ist vollständig und geprüft. Talvo Brevane wird jetzt beendet, "
      + "das Update installiert und danach neu gestartet.";
    case "cancelled": return "Der Download wurde abgebrochen.";
    default: return state.error;
    }
  }

  function render() {
    if (!view || !document.body.contains(view.status))
      return;
    const failed = state.phase === "checkError" || state.phase === "downloadError";
    view.status.textContent = statusText();
    view.status.classList.toggle("error", failed);
    const busy = state.phase === "searching" || state.phase === "downloading" || state.phase === "finished";
    view.search.disabled = busy || !execute;
    view.offer.hidden = !state.offer;
    if (state.offer) {
      view.version.textContent = `Update auf Version ${state.offer.version}`;
      view.notes.textContent = state.offer.information || "Keine Hinweise zu dieser Version.";
    }
    view.install.disabled = busy || !state.offer;
    view.cancel.hidden = state.phase !== "downloading";
    // The bar runs from the download's start until the program quits for the installation.
    const progress = state.progress;
    if (state.phase === "finished")
      view.progress.set(100);
    else if (state.phase === "downloading")
      view.progress.set(progress && Number(progress.total) > 0 ? 100 * Number(progress.current) / Number(progress.total) : 0);
    else
      view.progress.hide();
  }

  const reports = {
    "check-searching": () => { state.phase = "searching"; },
    "check-available": data => { state.phase = "available"; state.offer = data; },
    "check-latest-version": () => { state.phase = "latest"; state.offer = null; },
    "check-too-old": () => { state.phase = "tooOld"; state.offer = null; },
    "check-error": data => { state.phase = "checkError"; state.error = `Die Suche ist fehlgeschlagen: ${data.error}`; },
    "download-start": () => { state.phase = "downloading"; state.progress = null; },
    "download-progress": data => { state.phase = "downloading"; state.progress = data; },
    "download-finished": () => { state.phase = "finished"; },
    "download-error": data => { state.phase = "downloadError"; state.error = `Das Update wurde nicht installiert: ${data.error}`; },
    "download-cancelled": () => { state.phase = "cancelled"; state.progress = null; },
  };

  function search() {
    state.phase = "searching";
    render();
    execute("window-updatecheck.show");
  }

  function install() {
    const offer = state.offer;
    state.phase = "downloading";
    state.progress = null;
    render();
    // The four values exactly as the check offered them: vlapp installs nothing else.
    execute("install-update", { version: offer.version, url: offer.url, checksum: offer.checksum,
      notify_url: offer.notify_url });
  }

  function cancel() {
    execute("cancel-update");
  }

  return {
    show(container, context) {
      execute = context.bridge ? context.execute : null;
      const paragraph = context.createParagraph;
      const section = context.createCard(container, "Nach Update suchen");
      const version = context.bridge ? context.bridge.getVersion().version : "unbekannt";
      section.appendChild(paragraph(`Installierte Version: ${version}. Talvo Brevane sucht nach dem Start `
        + "selbst nach einer neuen Version; hier können Sie jederzeit nachsehen.", "message"));
      const task = context.createTask(section, "Jetzt suchen", search);

      // The card's heading names the version; the notes are the server's own words.
      const offer = context.createCard(container, "");
      const heading = offer.firstChild;
      const notes = paragraph("", "notes");
      notes.style.whiteSpace = "pre-line";
      offer.appendChild(notes);
      const actions = document.createElement("div");
      actions.className = "actions";
      const installButton = context.createButton("Herunterladen und installieren", install);
      const cancelButton = context.createButton("Download abbrechen", cancel);
      actions.append(installButton, cancelButton);
      offer.appendChild(actions);

      view = { search: task.button, status: task.status, progress: task.progress, offer: offer,
        version: heading, notes: notes, install: installButton, cancel: cancelButton };
      render();
      // The menu entry "Nach Update suchen" opens this page with the preset "suchen".
      if (context.preset === "suchen" && execute && state.phase !== "downloading" && state.phase !== "finished")
        search();
    },
    onEvent(name, data) {
      if (name !== "window-updatecheck.auto" || !data || !reports[data.type])
        return;
      reports[data.type](data);
      render();
    },
  };
})());
