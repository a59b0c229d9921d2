{
  "id": "dokumente",
  "title": "Dokumente",
  "caption": "navigation",
  "priority": 20,
  "settings": {
    "url": "https://www.talvo.example/dokumente/beispiel.pdf"
  }
}
