{
  "id": "update",
  "title": "Aktualisierung",
  "caption": "navigation",
  "priority": 90
}
