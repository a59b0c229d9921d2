{
  "id": "update",
  "title": "Update",
  "caption": "navigation",
  "priority": 90
}
