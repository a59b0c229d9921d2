"use strict";

// Start page: what vlapp reports about itself, its configuration and its modules.
vlapp.defineModule("start", (function () {
  function card(container, title) {
    const section = document.createElement("section");
    section.className = "card";
    const heading = document.createElement("h2");
    heading.textContent = title;
    section.appendChild(heading);
    container.appendChild(section);
    return section;
  }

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

  function paragraph(text, className) {
    const element = document.createElement("p");
    element.textContent = text;
    if (className)
      element.className = className;
    return element;
  }

  const describe = value => (typeof value === "string" ? value : JSON.stringify(value));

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
    section.appendChild(table(Object.keys(config).sort().map(key => [key, describe(config[key])])));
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

  return {
    show(container, context) {
      if (context.settings.greeting)
        container.appendChild(paragraph(context.settings.greeting));
      showVersion(container, context.bridge);
      showConfiguration(container, context.bridge);
      showModules(container, context.modules);
    },
  };
})());
