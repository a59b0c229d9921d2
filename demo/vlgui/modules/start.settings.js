{
  "id": "start",
  "title": "Startseite",
  "caption": "navigation",
  "priority": 0,
  "settings": {
    "greeting": "Willkommen in der Demo-Oberfläche von Talvo Brevane."
  }
}
