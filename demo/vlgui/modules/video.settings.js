{
  "id": "video",
  "title": "Videoberatung",
  "caption": "navigation",
  "priority": 40,
  "settings": {
    "service_url": "http://127.0.0.1:8091"
  }
}
