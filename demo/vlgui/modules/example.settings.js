{
  "id": "example",
  "title": "Beispielmodul",
  "caption": "navigation",
  "priority": 99,
  "settings": {
    "text": "Vorlage für neue Module."
  }
}
