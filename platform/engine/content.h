// Content: the templates, scenes and layer names a game is built from, loaded from JSON data.
//
// Folder layout (the folder is found by FindContentFolder):
//   build.json            {"scenes": ["scenes/Menu.json", ...], "layers": {"Wall": 9, ...},
//                          "ignoreCollisions": [["Projectile", "Pickup"], ...]}
//                         scene 0 is the main menu; the list is the build order
//   templates/*.json      one template each (an object tree, see below)
//   scenes/*.json         {"objects": [object, ...]}
// An object:
//   {"name": "Tank", "active": true, "layer": "Player" | 8, "position": [x, y, z],
//    "rotation": [x, y, z] (Euler degrees), "scale": [x, y, z],
//    "components": [{"type": "Pool", "enabled": true, <field>: <value>, ...}],
//    "children": [object, ...]}
// or an instance of a template with overrides of name, active, layer and pose:
//   {"template": "Tank", "name": "Player1", "position": [...]}
// Reference fields hold paths: in a template relative to its root ("Turret/ShotPos", "."
// for the root); in a scene the first name is a root object of the scene.
//
// Content is immutable once loaded and may be shared by several Worlds on one thread.
// Loading reports every problem with the file and object it concerns and keeps going, so a
// broken template is skipped and the rest still loads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/asset_id.h"

namespace platform {

struct TemplateData;  // parsed object tree; defined where the data format is read

class Template {
 public:
  Template(std::string name, std::unique_ptr<TemplateData> data);
  ~Template();
  const std::string& name() const { return name_; }
  // The network asset identifier: a stable hash of the name, equal on every device.
  const AssetId& assetId() const { return assetId_; }
  const TemplateData& data() const { return *data_; }
  // True when the template's root object lists a component of that type name (or names a
  // template whose root does), without building anything.
  bool RootHasComponent(std::string_view typeName) const;

 private:
  std::string name_;
  AssetId assetId_;
  std::unique_ptr<TemplateData> data_;
};

struct SceneInfo {
  std::string name;  // file name without folder and extension, e.g. "TDM_Desert"
  std::string path;
  std::unique_ptr<TemplateData> data;  // the scene's root objects
};

class Content {
 public:
  Content();
  ~Content();
  Content(Content&&) noexcept;
  Content& operator=(Content&&) noexcept;

  // Loads build.json, every template and every listed scene of a folder. Returns an empty
  // optional when build.json itself is missing or unreadable (logged).
  static std::optional<Content> LoadFolder(const std::string& folder);

  // Adds a template or scene from JSON text (tests and tools). Returns false and logs on a
  // parse error; `origin` names the source in messages.
  bool AddTemplateJson(std::string_view json, std::string_view origin = "inline");
  bool AddSceneJson(std::string name, std::string_view json, std::string_view origin = "inline");

  const Template* FindTemplate(std::string_view name) const;
  const Template* FindTemplate(const AssetId& id) const;
  const std::vector<const Template*>& templates() const { return templateOrder_; }

  int sceneCount() const { return static_cast<int>(scenes_.size()); }
  const SceneInfo* Scene(int index) const;
  int SceneIndex(std::string_view name) const;  // -1 when absent

  // Layer numbers by name: "Default" = 0 and "Player" = 8 always, more from build.json.
  int LayerByName(std::string_view name) const;  // -1 when unknown
  std::string LayerName(int layer) const;         // "" when unnamed
  // Layer pairs whose bodies never touch (physics reads them when a world starts).
  const std::vector<std::pair<int, int>>& ignoredLayerPairs() const { return ignoredPairs_; }

 private:
  std::vector<std::unique_ptr<Template>> ownedTemplates_;
  std::vector<const Template*> templateOrder_;
  std::map<std::string, const Template*, std::less<>> byName_;
  std::vector<SceneInfo> scenes_;
  std::map<std::string, int, std::less<>> layers_;
  std::vector<std::pair<int, int>> ignoredPairs_;
};

// The content folder: $TANKS_CONTENT when set, else "content" beside the executable or in a
// parent folder of it, else "content" in the working directory.
std::string FindContentFolder();

}  // namespace platform
