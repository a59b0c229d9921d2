"use strict";

// Start page: what vlapp reports about itself, its configuration and its modules.
vlapp.defineModule("start", (function () {
  // The page helpers of the frame, taken when the page is shown.
  let card;
  let paragraph;

  function table(rows) {
    const element = document.createElement("table");
    for (const [key, value] of rows) {
      const row = element.insertRow();
      const header = document.createElement("th");
      header.textContent = key;
      row.appendChild(header);
      row.insertCell().textContent = value;
    }
    return element;
  }


  const describe = value => (typeof value === "string" ? value : JSON.stringify(value));

  // Names for the keys of the configuration that this demo knows; any other key is shown as
  // it stands. custom_vlwebservice_url is told in a sentence below the table.
  const configurationNames = {
    vlwebservice_url: "Webservice",
    demo_fillout_url: "Ausfülldienst",
  };

  function showVersion(container, bridge) {
    const section = card(container, "Programm");
    if (!bridge) {
      section.appendChild(paragraph("Nicht verfügbar.", "message"));
      return;
    }
    const version = bridge.getVersion();
    section.appendChild(table([["Version", version.version], ["Build", version.build]]));
  }

  function showConfiguration(container, bridge) {
    const section = card(container, "Konfiguration");
    if (!bridge) {
      section.appendChild(paragraph("Nicht verfügbar.", "message"));
      return;
    }
    const config = bridge.getAppConfig("start");
    const keys = Object.keys(config).filter(key => key !== "custom_vlwebservice_url").sort();
    section.appendChild(table(keys.map(key => [configurationNames[key] || key, describe(config[key])])));
    if (config.custom_vlwebservice_url)
      section.appendChild(paragraph("Die Webservice-Adresse stammt aus der Datei settings.json.", "message"));
  }

  function showModules(container, modules) {
    if (modules.length === 0)
      return;
    const section = card(container, "Module");
    section.appendChild(table(modules.map(module =>
      [module.name || module.id, `Kennung ${module.id}, Priorität ${module.priority}, Gruppe „${module.caption}“`])));
  }

  // The window and the clipboard are the shell's: the page asks for them through the bridge.
  function showWindowTools(container, bridge, button) {
    const section = card(container, "Fenster und Zwischenablage");
    let wide = false;
    const status = paragraph("", "status");
    const row = document.createElement("div");
    row.className = "actions";
    row.appendChild(button("Version kopieren", () => {
      const version = bridge.getVersion();
      bridge.setClipboardText(`Talvo Brevane ${version.version} (Build ${version.build})`);
      status.textContent = "Die Version liegt in der Zwischenablage.";
    }));
    row.appendChild(button("Breiter / schmaler", () => {
      wide = !wide;
      bridge.executeApplication("double-window-width", wide);
    }));
    row.appendChild(button("Nach rechts", () => bridge.moveWindow(40, 0)));
    row.appendChild(button("Nach unten", () => bridge.moveWindow(0, 40)));
    row.appendChild(button("Minimieren", () => bridge.executeApplication("minimize-window")));
    section.appendChild(row);
    section.appendChild(status);
  }

  // The modules of one group, as the shell selects them by caption.
  function showNavigationModules(container, bridge) {
    if (!bridge)
      return;
    const names = bridge.availableModules("Navigation").map(module => module.name || module.id);
    container.appendChild(paragraph(`In der Navigation (Gruppe „navigation“): ${names.join(", ")}.`));
  }

  return {
    show(container, context) {
      card = context.createCard;
      paragraph = context.createParagraph;
      if (context.settings.greeting)
        container.appendChild(paragraph(context.settings.greeting));
      showVersion(container, context.bridge);
      showConfiguration(container, context.bridge);
      showModules(container, context.modules);
      showNavigationModules(container, context.bridge);
      showWindowTools(container, context.bridge, context.createButton);
    },
  };
})());
