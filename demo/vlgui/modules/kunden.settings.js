{
  "id": "kunden",
  "title": "Kunden",
  "caption": "navigation",
  "priority": 10,
  "settings": {}
}
