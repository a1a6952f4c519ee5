// A busy battlefield for looking at and timing the renderer: a shipped map with 16 tanks of
// two teams, 40 shots in flight and a few effects playing, seen by a camera placed the way
// the follow camera places itself (behind and above the local tank, 16 back and 12 up).
// Components that the binary did not register are skipped quietly.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/particles.h"
#include "platform/render.h"
#include "platform/ui/camera.h"

namespace tanks::testing {

struct BattleScene {
  static constexpr platform::Color kRed{0.878f, 0.188f, 0.188f, 1.f};   // #E03030
  static constexpr platform::Color kBlue{0.188f, 0.439f, 0.878f, 1.f};  // #3070E0

  platform::World world;
  platform::Camera* camera = nullptr;
  std::vector<platform::ParticleSystem*> effects;

  BattleScene(std::shared_ptr<const platform::Content> content, const std::string& map, int width, int height)
      : world(std::move(content)) {
    platform::LogCapture quiet;
    world.LoadScene(map);
    const char* models[3] = {"TankLight", "TankMedium", "TankHeavy"};
    for (int i = 0; i < 16; ++i) {
      const bool red = i % 2 == 0;
      const float row = static_cast<float>(i / 2);
      const platform::Vec3 at(red ? -9.f + row * 1.2f : 9.f - row * 1.2f, 0.f, -12.f + row * 3.4f);
      AddTank(models[i % 3], at, red ? 60.f + row * 7.f : 250.f - row * 9.f, red ? kRed : kBlue);
    }
    const platform::Template* shot = world.content().FindTemplate("BulletStandard");
    for (int i = 0; shot && i < 40; ++i) {
      const float t = static_cast<float>(i);
      world.Instantiate(*shot, {-12.f + 0.6f * t, 0.6f, -10.f + 0.5f * std::fmod(t * 7.f, 40.f)},
                        platform::IdentityRotation());
    }
    const char* fx[4] = {"ExplosionFX", "HitFX", "ShotFX", "BulletExplosionFX"};
    const platform::Vec3 fxAt[4] = {{-2.f, 0.5f, -4.f}, {5.f, 0.8f, 2.f}, {-6.f, 1.f, -8.f}, {3.f, 0.5f, -7.f}};
    for (int i = 0; i < 4; ++i) {
      const platform::Template* tmpl = world.content().FindTemplate(fx[i]);
      if (!tmpl) continue;
      platform::Object* o = world.Instantiate(*tmpl, fxAt[i], platform::Euler(0.f, 90.f * i, 0.f));
      if (auto* system = o->GetComponent<platform::ParticleSystem>()) {
        system->looping = true;
        system->randomSeed = 100u + static_cast<uint32_t>(i);
        if (i == 0) system->startColor = kRed;
        system->Play();
        effects.push_back(system);
      }
    }
    world.Step(0.25);  // effects well under way
    platform::Object* eye = world.FindByName("MainCamera");
    if (!eye) eye = world.CreateObject("MainCamera");
    camera = eye->GetComponent<platform::Camera>();
    if (!camera) camera = eye->AddComponent<platform::Camera>();
    camera->screenSize = {static_cast<float>(width), static_cast<float>(height)};
    const platform::Vec3 target(-6.f, 1.f, -9.f);
    eye->SetPosition(target + platform::Vec3(0.f, 12.f, -16.f));
    eye->SetRotation(platform::LookAt(eye->position(), target));
  }

  platform::Object* AddTank(const char* model, platform::Vec3 at, float yaw, platform::Color color) {
    const platform::Template* tmpl = world.content().FindTemplate(model);
    if (!tmpl) return nullptr;
    platform::Object* tank = world.Instantiate(*tmpl, at, platform::Euler(0.f, yaw, 0.f));
    // What the tank does with its team's material when it spawns.
    std::vector<platform::MeshRenderer*> parts;
    tank->GetComponentsInChildren(parts);
    for (platform::MeshRenderer* part : parts) part->color = color;
    return tank;
  }
};

}  // namespace tanks::testing
