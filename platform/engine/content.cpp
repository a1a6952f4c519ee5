/*
 * Loads templates and scenes as parsed JSON and turns that JSON into trees of objects. Building
 * has two passes: BuildObject creates objects and components and reads their fields, noting
 * references as paths, and ResolveRefs fills those in once the tree exists. ContentBuilder runs
 * both passes while the world's constructing_ counter is raised and activates the roots
 * afterwards, so hooks start on a complete tree. A bad field or component is logged and the rest
 * of the tree is still built.
 */
#include "platform/engine/content.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/engine/content_builder.h"
#include "platform/engine/world.h"
#include "platform/log.h"

namespace platform {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Stays as parsed JSON and is walked by reference during a build, so it must not change while
// objects are being made from it.
struct TemplateData {
  Json root;           // a template: one object; a scene: an array of objects
  std::string origin;  // file or source named in messages
};

// assetId_ is computed from name_, because the parameter has been moved from by then. That needs
// name_ to be declared before assetId_ in the class.
Template::Template(std::string name, std::unique_ptr<TemplateData> data)
    : name_(std::move(name)), assetId_(AssetId::FromName(name_)), data_(std::move(data)) {}
// Defined here because deleting data_ needs the complete TemplateData type.
Template::~Template() = default;

// Reads the template's own JSON without building anything. A root that only names another template
// has no "components" of its own, and the other template is not looked up.
bool Template::RootHasComponent(std::string_view typeName) const {
  const Json& root = data_->root;
  if (!root.is_object()) return false;
  if (auto it = root.find("components"); it != root.end() && it->is_array()) {
    for (const Json& c : *it) {
      if (c.is_object() && c.contains("type") && c["type"].is_string() && c["type"].get<std::string>() == typeName) {
        return true;
      }
    }
  }
  return false;
}

Content::Content() {
  // These two names exist even when build.json doesn't list them; LoadFolder can give them other
  // numbers.
  layers_["Default"] = 0;
  layers_["Player"] = 8;
}
Content::~Content() = default;
Content::Content(Content&&) noexcept = default;
Content& Content::operator=(Content&&) noexcept = default;

namespace {

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

std::optional<Json> Parse(std::string_view text, std::string_view origin) {
  // With exceptions off, bad text comes back as a discarded value, which the check below turns
  // into a logged error.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  if (j.is_discarded()) {
    LogError("Content: " + std::string(origin) + " is not valid JSON.");
    return std::nullopt;
  }
  return j;
}

}  // namespace

bool Content::AddTemplateJson(std::string_view json, std::string_view origin) {
  auto parsed = Parse(json, origin);
  if (!parsed) return false;
  // The object test has to come first, since operator[] with a key throws on an array. A missing
  // name is inserted as null and then fails the string test.
  if (!parsed->is_object() || !(*parsed)["name"].is_string()) {
    LogError("Content: " + std::string(origin) + " must be an object with a \"name\".");
    return false;
  }
  std::string name = (*parsed)["name"].get<std::string>();
  if (byName_.count(name)) {
    LogError("Content: template '" + name + "' of " + std::string(origin) +
             " is defined twice; the first one is kept.");
    return false;
  }
  auto data = std::make_unique<TemplateData>();
  data->root = std::move(*parsed);
  data->origin = std::string(origin);
  auto tmpl = std::make_unique<Template>(name, std::move(data));
  // The raw pointers are taken before the move below. They stay valid as the containers grow,
  // because the Template itself sits on the heap.
  byName_.emplace(name, tmpl.get());
  templateOrder_.push_back(tmpl.get());
  ownedTemplates_.push_back(std::move(tmpl));
  return true;
}

bool Content::AddSceneJson(std::string name, std::string_view json, std::string_view origin) {
  auto parsed = Parse(json, origin);
  if (!parsed) return false;
  // Anything but an object becomes null here, so one array test covers both wrong shapes.
  Json objects = parsed->is_object() ? (*parsed)["objects"] : Json();
  if (!objects.is_array()) {
    LogError("Content: scene " + std::string(origin) + " needs an \"objects\" array.");
    return false;
  }
  SceneInfo scene;
  scene.name = std::move(name);
  scene.path = std::string(origin);
  scene.data = std::make_unique<TemplateData>();
  scene.data->root = std::move(objects);
  scene.data->origin = std::string(origin);
  scenes_.push_back(std::move(scene));
  return true;
}

// Only an unreadable or malformed build.json makes the load fail. Problems with a single layer,
// pair, template or scene leave that entry out and the load goes on.
std::optional<Content> Content::LoadFolder(const std::string& folder) {
  const fs::path root(folder);
  std::string text;
  if (!ReadFile(root / "build.json", text)) {
    LogError("Content: cannot read " + (root / "build.json").string() + ".");
    return std::nullopt;
  }
  auto build = Parse(text, (root / "build.json").string());
  if (!build || !build->is_object()) return std::nullopt;

  Content content;
  // Layers come before the ignored pairs, which look up their numbers by name.
  if (auto layers = (*build)["layers"]; layers.is_object()) {
    for (auto& [name, number] : layers.items()) {
      if (number.is_number_integer() && number.get<int>() >= 0 && number.get<int>() < 32) {
        content.layers_[name] = number.get<int>();
      } else {
        LogError("Content: layer '" + name + "' needs a number from 0 to 31.");
      }
    }
  }

  if (auto pairs = (*build)["ignoreCollisions"]; pairs.is_array()) {
    for (const auto& pair : pairs) {
      // -1 stands for both a malformed pair and an unknown name, so a single test below reports
      // either.
      const int a = pair.is_array() && pair.size() == 2 && pair[0].is_string()
                        ? content.LayerByName(pair[0].get<std::string>()) : -1;
      const int b = pair.is_array() && pair.size() == 2 && pair[1].is_string()
                        ? content.LayerByName(pair[1].get<std::string>()) : -1;
      if (a < 0 || b < 0) {
        LogError("Content: \"ignoreCollisions\" needs pairs of layer names, got " + pair.dump() + ".");
        continue;
      }
      content.ignoredPairs_.emplace_back(a, b);
    }
  }

  std::vector<fs::path> templateFiles;
  std::error_code ec;
  // With an error_code, a missing folder gives an empty range instead of an exception. Directory
  // order is unspecified, which is why the paths are sorted before loading: it also decides which
  // of two templates with one name is kept.
  for (const auto& entry : fs::directory_iterator(root / "templates", ec)) {
    if (entry.path().extension() == ".json") templateFiles.push_back(entry.path());
  }
  std::sort(templateFiles.begin(), templateFiles.end());  // same order on every device
  for (const auto& path : templateFiles) {
    if (ReadFile(path, text)) {
      content.AddTemplateJson(text, path.string());
    } else {
      LogError("Content: cannot read " + path.string() + ".");
    }
  }

  // Scene indices follow this list, but an entry that can't be loaded takes no index: if the
  // second of three fails, the third gets index 1.
  if (auto scenes = (*build)["scenes"]; scenes.is_array()) {
    for (const auto& s : scenes) {
      if (!s.is_string()) continue;
      const fs::path path = root / s.get<std::string>();
      if (!ReadFile(path, text)) {
        LogError("Content: cannot read scene " + path.string() + ".");
        continue;
      }
      // The scene's name is the file name without folder and extension, so "scenes/Arena.json"
      // becomes "Arena".
      content.AddSceneJson(path.stem().string(), text, path.string());
    }
  }
  return content;
}

const Template* Content::FindTemplate(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

const Template* Content::FindTemplate(const AssetId& id) const {
  for (const Template* t : templateOrder_) {
    if (t->assetId() == id) return t;
  }
  return nullptr;
}

const SceneInfo* Content::Scene(int index) const {
  return index >= 0 && index < sceneCount() ? &scenes_[static_cast<size_t>(index)] : nullptr;
}

int Content::SceneIndex(std::string_view name) const {
  for (size_t i = 0; i < scenes_.size(); ++i) {
    if (scenes_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

int Content::LayerByName(std::string_view name) const {
  auto it = layers_.find(name);
  return it == layers_.end() ? -1 : it->second;
}

// Several names may share a number; the first one in the map's order is returned.
std::string Content::LayerName(int layer) const {
  for (const auto& [name, number] : layers_) {
    if (number == layer) return name;
  }
  return "";
}

std::string FindContentFolder() {
  if (const char* env = std::getenv("TANKS_CONTENT"); env && *env) return env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Tries a "content" folder beside the executable and then in each folder above it. For
    // /opt/game/bin/app that is /opt/game/bin/content, /opt/game/content, /opt/content and
    // /content.
    for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / "content" / "build.json", ec)) return (dir / "content").string();
      // The parent of "/" is "/" itself, so without this test the loop would not end.
      if (dir == dir.parent_path()) break;
    }
  }
  // Last resort, relative to the working directory.
  return "content";
}

// ---------------------------------------------------------------------------------------
// Building objects from data.

namespace {

// A reference waits here until the tree is built, since it may name an object that comes later.
// `field` points into the component or into an element of one of its lists, so those lists must
// not be resized before ResolveRefs has run.
struct PendingRef {
  void* field;
  const FieldInfo* info;
  std::string path;
  size_t index;  // element index for list fields
  std::string where;
};

// State for building one tree. A nested template gets a context of its own, which keeps its
// references apart from those of the tree around it.
struct BuildContext {
  World& world;
  const Content& content;
  std::string origin;
  int scene;
  std::vector<PendingRef> refs;
};

std::string Where(const BuildContext& ctx, const Object& o, std::string_view component) {
  return ctx.origin + ": object '" + o.name() + "'" +
         (component.empty() ? "" : ", component '" + std::string(component) + "'");
}

// When this returns false, elements before the bad one are already written: [1, "a", 3] sets
// out[0] to 1. Callers that must keep the old value read into a local array first, as ReadColor
// and ApplyPose do.
bool ReadFloats(const Json& j, float* out, size_t count) {
  if (!j.is_array() || j.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!j[i].is_number()) return false;
    out[i] = j[i].get<float>();
  }
  return true;
}

bool ReadColor(const Json& j, Color& out) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
    unsigned v[4] = {0, 0, 0, 255};
    // Runs three times for "#RRGGBB" and four times with alpha; otherwise alpha stays 255.
    // "#FF8000" gives 255, 128, 0, 255, so red is 1 and green about 0.5.
    for (size_t i = 0; i < (s.size() - 1) / 2; ++i) {
      const std::string byte = s.substr(1 + 2 * i, 2);
      char* end = nullptr;
      v[i] = static_cast<unsigned>(std::strtoul(byte.c_str(), &end, 16));
      // strtoul stops at the first character that isn't a hex digit. For "4G" `end` is one short,
      // and the colour is refused.
      if (end != byte.c_str() + 2) return false;
    }
    out = Color(v[0] / 255.f, v[1] / 255.f, v[2] / 255.f, v[3] / 255.f);
    return true;
  }
  float c[4] = {0, 0, 0, 1};
  // Three numbers leave alpha at the 1 set above.
  if (j.is_array() && j.size() == 3) {
    if (!ReadFloats(j, c, 3)) return false;
  } else if (!ReadFloats(j, c, 4)) {
    return false;
  }
  out = Color(c[0], c[1], c[2], c[3]);
  return true;
}

// False means only that the JSON has the wrong kind. An unknown name is logged here and still
// returns true with a null `out`, so the caller doesn't log a second message.
bool ReadTemplate(const BuildContext& ctx, const Json& j, const Template*& out,
                  const std::string& where) {
  if (j.is_null() || (j.is_string() && j.get<std::string>().empty())) {
    out = nullptr;
    return true;
  }
  if (!j.is_string()) return false;
  out = ctx.content.FindTemplate(j.get<std::string>());
  if (!out) LogError(where + ": no template named '" + j.get<std::string>() + "'.");
  return true;
}

void ReadFields(BuildContext& ctx, void* owner, const FieldTable& table, const Json& data,
                const std::string& where, bool skipComponentKeys);

// Reads one value into `field`; returns false when the value has the wrong shape.
bool ReadValue(BuildContext& ctx, const FieldInfo& f, void* field, const Json& j,
               const std::string& where) {
  // `field` is a void pointer and the casts check nothing, so f.kind must match the member's real
  // type.
  switch (f.kind) {
    case FieldKind::Bool:
      if (!j.is_boolean()) return false;
      *static_cast<bool*>(field) = j.get<bool>();
      return true;
    case FieldKind::Int:
      if (!j.is_number_integer()) return false;
      *static_cast<int32_t*>(field) = j.get<int32_t>();
      return true;
    case FieldKind::UInt:
      // The value is checked as int64_t before narrowing, so -1 and 4294967296 are refused instead
      // of wrapping round.
      if (!j.is_number_integer() || j.get<int64_t>() < 0 || j.get<int64_t>() > 0xFFFFFFFFll) return false;
      *static_cast<uint32_t*>(field) = static_cast<uint32_t>(j.get<int64_t>());
      return true;
    case FieldKind::Float:
      if (!j.is_number()) return false;
      *static_cast<float*>(field) = j.get<float>();
      return true;
    case FieldKind::String:
      if (!j.is_string()) return false;
      *static_cast<std::string*>(field) = j.get<std::string>();
      return true;
    // Writing through the address of x relies on the vector's members lying next to each other as
    // floats.
    case FieldKind::Vector2:
      return ReadFloats(j, &static_cast<Vec2*>(field)->x, 2);
    case FieldKind::Vector3:
      return ReadFloats(j, &static_cast<Vec3*>(field)->x, 3);
    case FieldKind::ColorRgba:
      return ReadColor(j, *static_cast<Color*>(field));
    case FieldKind::Rotation: {
      float e[3];
      if (!ReadFloats(j, e, 3)) return false;
      *static_cast<Quat*>(field) = Euler(e[0], e[1], e[2]);
      return true;
    }
    case FieldKind::ObjectRef:
    case FieldKind::ComponentRef:
      if (j.is_null()) return true;
      if (!j.is_string()) return false;
      // Null and the empty string queue nothing, so the field keeps the value its constructor gave
      // it.
      if (!j.get<std::string>().empty()) ctx.refs.push_back({field, &f, j.get<std::string>(), 0, where});
      return true;
    case FieldKind::TemplateRef:
      return ReadTemplate(ctx, j, *static_cast<const Template**>(field), where);
    case FieldKind::IntList: {
      if (!j.is_array()) return false;
      auto& v = *static_cast<std::vector<int32_t>*>(field);
      // Data replaces the defaults set by the constructor; it doesn't add to them.
      v.clear();
      for (const auto& e : j) {
        if (!e.is_number_integer()) return false;
        v.push_back(e.get<int32_t>());
      }
      return true;
    }
    case FieldKind::FloatList: {
      if (!j.is_array()) return false;
      auto& v = *static_cast<std::vector<float>*>(field);
      v.clear();
      for (const auto& e : j) {
        if (!e.is_number()) return false;
        v.push_back(e.get<float>());
      }
      return true;
    }
    case FieldKind::StringList: {
      if (!j.is_array()) return false;
      auto& v = *static_cast<std::vector<std::string>*>(field);
      v.clear();
      for (const auto& e : j) {
        if (!e.is_string()) return false;
        v.push_back(e.get<std::string>());
      }
      return true;
    }
    case FieldKind::ObjectRefList:
    case FieldKind::ComponentRefList: {
      if (!j.is_array()) return false;
      // The list gets its full length now, so ResolveRefs can write by index and null entries keep
      // their place: ["A", null, "B"] queues indices 0 and 2.
      if (f.kind == FieldKind::ObjectRefList) {
        static_cast<std::vector<Object*>*>(field)->assign(j.size(), nullptr);
      } else {
        f.resizeRefs(field, j.size());
      }
      for (size_t i = 0; i < j.size(); ++i) {
        if (j[i].is_null()) continue;
        if (!j[i].is_string()) return false;
        ctx.refs.push_back({field, &f, j[i].get<std::string>(), i, where});
      }
      return true;
    }
    case FieldKind::TemplateRefList: {
      if (!j.is_array()) return false;
      auto& v = *static_cast<std::vector<const Template*>*>(field);
      v.assign(j.size(), nullptr);
      for (size_t i = 0; i < j.size(); ++i) {
        if (!ReadTemplate(ctx, j[i], v[i], where)) return false;
      }
      return true;
    }
    case FieldKind::StructList: {
      if (!j.is_array()) return false;
      // The resize comes before any element is read, because references inside the elements are
      // queued with pointers into them. Growing the list later could leave those pointers
      // dangling.
      f.resize(field, j.size());
      for (size_t i = 0; i < j.size(); ++i) {
        if (!j[i].is_object()) return false;
        ReadFields(ctx, f.element(field, i), *f.elementTable, j[i],
                   where + ", " + f.name + "[" + std::to_string(i) + "]", false);
      }
      return true;
    }
  }
  return false;
}

// The data drives the loop, so a field the JSON doesn't mention keeps its constructor's value.
// `owner` must point to the type the table describes. skipComponentKeys is true for a component's
// own data, where BuildObject has handled "type" and "enabled"; struct elements pass false and may
// have fields with those names.
void ReadFields(BuildContext& ctx, void* owner, const FieldTable& table, const Json& data,
                const std::string& where, bool skipComponentKeys) {
  for (const auto& [key, value] : data.items()) {
    if (skipComponentKeys && (key == "type" || key == "enabled")) continue;
    const FieldInfo* f = table.Find(key);
    if (!f) {
      LogError(where + ": unknown field '" + key + "'.");
      continue;
    }
    if (!ReadValue(ctx, *f, f->address(owner), value, where)) {
      LogError(where + ": field '" + key + "' has a value of the wrong kind: " + value.dump());
    }
  }
}

// Takes a number from 0 to 31 or a known layer name. Anything else, such as 40, is logged and
// gives layer 0.
int ReadLayer(const BuildContext& ctx, const Json& j, const std::string& where) {
  if (j.is_number_integer() && j.get<int>() >= 0 && j.get<int>() < 32) return j.get<int>();
  if (j.is_string()) {
    const int layer = ctx.content.LayerByName(j.get<std::string>());
    if (layer >= 0) return layer;
  }
  LogError(where + ": unknown layer " + j.dump() + ".");
  return 0;
}

// Only the keys present change the object. A scene node that places a template can therefore
// override its position alone and keep the template's rotation, scale and layer.
void ApplyPose(const BuildContext& ctx, Object& o, const Json& data, const std::string& where) {
  float v[3];
  if (data.contains("position")) {
    if (ReadFloats(data["position"], v, 3)) o.SetLocalPosition({v[0], v[1], v[2]});
    else LogError(where + ": \"position\" needs [x, y, z].");
  }
  if (data.contains("rotation")) {
    if (ReadFloats(data["rotation"], v, 3)) o.SetLocalRotation(Euler(v[0], v[1], v[2]));
    else LogError(where + ": \"rotation\" needs Euler degrees [x, y, z].");
  }
  if (data.contains("scale")) {
    if (ReadFloats(data["scale"], v, 3)) o.SetLocalScale({v[0], v[1], v[2]});
    else LogError(where + ": \"scale\" needs [x, y, z].");
  }
  if (data.contains("layer")) o.SetLayer(ReadLayer(ctx, data["layer"], where));
  if (data.contains("active")) {
    if (data["active"].is_boolean()) o.SetActive(data["active"].get<bool>());
    else LogError(where + ": \"active\" needs true or false.");
  }
}

// Declared ahead because BuildObject and BuildTree call each other when a node names a template.
Object* BuildTree(World& world, const Content& content, const TemplateData& data,
                  const Json& node, Object* parent, int scene);

// In a template, paths start below its root. In a scene, the first part picks a root by name and
// the rest is searched below it: "Base/Turret" looks for "Turret" under the root "Base".
void ResolveRefs(BuildContext& ctx, const std::vector<Object*>& scope, bool templateScope) {
  for (const PendingRef& r : ctx.refs) {
    Object* target = nullptr;
    std::string_view path = r.path;
    if (templateScope) {
      target = scope.empty() ? nullptr : scope[0]->Find(path);
    } else {
      const size_t slash = path.find('/');
      // Without a slash, `slash` is npos and `first` is the whole path.
      const std::string_view first = path.substr(0, slash);
      for (Object* root : scope) {
        if (root->name() == first) {
          target = slash == std::string_view::npos ? root : root->Find(path.substr(slash + 1));
          // Roots may share a name, so the search goes on until one of them contains the path.
          if (target) break;
        }
      }
    }
    if (!target) {
      LogError(r.where + ": field '" + r.info->name + "' names '" + r.path +
               "', which is not in the tree.");
      continue;
    }
    switch (r.info->kind) {
      case FieldKind::ObjectRef:
        *static_cast<Object**>(r.field) = target;
        break;
      case FieldKind::ObjectRefList:
        (*static_cast<std::vector<Object*>*>(r.field))[r.index] = target;
        break;
      case FieldKind::ComponentRef:
      case FieldKind::ComponentRefList: {
        // The path names only the object; which component is meant follows from the field's
        // declared type.
        Component* c = target->GetComponent(*r.info->refType);
        if (!c) {
          LogError(r.where + ": field '" + r.info->name + "': '" + r.path + "' has no " +
                   r.info->refType->name + ".");
          break;
        }
        if (r.info->kind == FieldKind::ComponentRef) r.info->storeRef(r.field, c);
        else r.info->storeRefAt(r.field, r.index, c);
        break;
      }
      default:
        break;
    }
  }
  ctx.refs.clear();
}

// Stands in for a missing or malformed list or value. Referenced, never copied: a conditional
// with a temporary on one side would copy the whole subtree on the other every time.
const Json& NoItems() {
  static const Json none = Json::array();
  return none;
}
const Json& NoValue() {
  static const Json none;
  return none;
}

// Builds one object (and its subtree) under `parent`; references are collected in ctx.
Object* BuildObject(BuildContext& ctx, const Json& node, Object* parent) {
  if (!node.is_object()) {
    LogError(ctx.origin + ": an object must be a JSON object.");
    return nullptr;
  }
  // From a node that names a template only the name and the pose keys are used; "components" and
  // "children" beside them are not read.
  if (node.contains("template")) {
    const Json& name = node["template"];
    const Template* t = name.is_string() ? ctx.content.FindTemplate(name.get<std::string>()) : nullptr;
    if (!t) {
      LogError(ctx.origin + ": no template named " + name.dump() + ".");
      return nullptr;
    }
    // This resolves the nested tree's references against its own root before returning, so they
    // don't end up in ctx.refs. The name and pose from the node are applied afterwards and replace
    // the template's.
    Object* o = BuildTree(ctx.world, ctx.content, t->data(), t->data().root, parent, ctx.scene);
    if (!o) return nullptr;
    o->SetSourceTemplate(t);
    if (node.contains("name") && node["name"].is_string()) o->SetName(node["name"].get<std::string>());
    ApplyPose(ctx, *o, node, Where(ctx, *o, ""));
    return o;
  }

  std::string name = node.contains("name") && node["name"].is_string()
                         ? node["name"].get<std::string>()
                         : std::string("Object");
  Object* o = ctx.world.CreateObject(std::move(name), parent);
  const std::string where = Where(ctx, *o, "");
  ApplyPose(ctx, *o, node, where);

  if (node.contains("components")) {
    const Json& components = node["components"];
    if (!components.is_array()) LogError(where + ": \"components\" must be an array.");
    for (const Json& cdata : components.is_array() ? components : NoItems()) {
      // An entry that isn't an object gives end(), so the type name becomes null and is reported
      // below as an unknown type.
      const auto typeEntry = cdata.is_object() ? cdata.find("type") : cdata.end();
      const Json& typeName = typeEntry != cdata.end() ? *typeEntry : NoValue();
      const ComponentType* type =
          typeName.is_string() ? ComponentRegistry::Find(typeName.get<std::string>()) : nullptr;
      if (!type) {
        LogError(where + ": unknown component type " + typeName.dump() + ".");
        continue;
      }
      Component* c = o->AddComponent(*type);
      if (!c) continue;
      if (cdata.contains("enabled") && cdata["enabled"].is_boolean() && !cdata["enabled"].get<bool>()) {
        // Both builders hold constructing_ above zero here, so this only clears the flag and runs
        // no hooks.
        c->SetEnabled(false);
      }
      // toDerived has to make the cast first: with multiple inheritance a T* may differ from its
      // Component*, and field addresses are worked out from the T*.
      ReadFields(ctx, type->toDerived(c), type->table, cdata, Where(ctx, *o, type->name), true);
    }
  }
  if (node.contains("children")) {
    const Json& children = node["children"];
    if (!children.is_array()) LogError(where + ": \"children\" must be an array.");
    for (const Json& child : children.is_array() ? children : NoItems()) {
      // A child that can't be built has logged its reason, and its siblings are still built.
      BuildObject(ctx, child, o);
    }
  }
  return o;
}

// Builds a template's tree with its references resolved against its own root.
Object* BuildTree(World& world, const Content& content, const TemplateData& data,
                  const Json& node, Object* parent, int scene) {
  BuildContext ctx{world, content, data.origin, scene, {}};
  Object* root = BuildObject(ctx, node, parent);
  if (root) ResolveRefs(ctx, {root}, true);
  return root;
}

}  // namespace

Object* ContentBuilder::Instantiate(World& world, const Template& tmpl, Object* parent,
                                    const Vec3* position, const Quat* rotation) {
  // Raised until the references and the pose are in place, so SetEnabled runs no hooks on a
  // half-built tree.
  ++world.constructing_;
  Object* root = BuildTree(world, *world.content_, tmpl.data(), tmpl.data().root, parent, -1);
  if (root) {
    root->SetSourceTemplate(&tmpl);
    // Set after the build, so the caller's pose replaces the one in the template data.
    if (position) root->SetPosition(*position);
    if (rotation) root->SetRotation(*rotation);
  }
  // Lowered before the null test so that a failed build lowers it too, and before Activate so that
  // hooks can turn components on and off with immediate effect.
  --world.constructing_;
  if (root) {
    if (parent) root->RefreshActiveInHierarchy(parent->activeInHierarchy());
    world.Activate(*root);
  }
  return root;
}

void ContentBuilder::BuildScene(World& world, const SceneInfo& scene, int sceneIndex) {
  ++world.constructing_;
  // All roots share one context, so a reference in one root can name an object in another,
  // whatever their order in the file.
  BuildContext ctx{world, *world.content_, scene.data->origin, sceneIndex, {}};
  std::vector<Object*> roots;
  for (const Json& node : scene.data->root) {
    if (Object* o = BuildObject(ctx, node, nullptr)) roots.push_back(o);
  }
  ResolveRefs(ctx, roots, false);
  --world.constructing_;
  for (Object* r : roots) {
    // Walks the tree with an explicit stack to mark it with the scene, including objects that came
    // from templates. The visiting order doesn't matter, since each object gets the same index.
    std::vector<Object*> stack{r};
    while (!stack.empty()) {
      Object* o = stack.back();
      stack.pop_back();
      o->scene_ = sceneIndex;
      for (Object* c : o->children()) stack.push_back(c);
    }
  }
  // Activation waits until all roots are resolved and marked, so a hook in the first root can
  // already use objects in the last.
  for (Object* r : roots) world.Activate(*r);
}

}  // namespace platform
