{
  "id": "formular",
  "title": "Beratungsprotokoll",
  "caption": "navigation",
  "priority": 30,
  "settings": {
    "template": "beratung",
    "filename": "beratungsprotokoll.pdf"
  }
}
