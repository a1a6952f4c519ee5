// Physics components: colliders and the rigid body, the engine's view of the PhysicsWorld.
//
// Each enabled Collider on an object that is active in the scene owns one body in its
// world's PhysicsWorld (see PhysicsSystem). An object with a Rigidbody gives its collider a
// dynamic or kinematic body that moves the object; without one the body is static and
// follows the object when code moves it. Keep one collider per Rigidbody object.
// Disabling a collider, or deactivating or destroying its object, takes the body out of
// the world at once; the body is kept (disabled) and comes back when the collider does, so a
// pooled object switched on and off allocates no new body. The body's layer is its object's.
// Trigger contacts arrive as Component::OnTriggerEnter on every component of both objects.
// Main thread only.
#pragma once

#include "platform/engine.h"
#include "platform/physics.h"

namespace platform {

class PhysicsSystem;
class Rigidbody;

class Collider : public Component {
 public:
  static constexpr std::string_view kTypeName = "Collider";

  bool isTrigger = false;
  Vec3 center{0.f};  // shape offset in the object's frame, world units

  template <class B>
  static void Describe(B& t) {
    t.Field("isTrigger", &Collider::isTrigger).Field("center", &Collider::center);
  }

  BodyId body() const { return body_; }
  Rigidbody* attachedRigidbody() const { return rigidbody_; }
  // Rebuilds the body after a change of shape, trigger flag or rigid body.
  void Rebuild();
  // True when the body is not of the kind the object's rigid body asks for.
  bool NeedsRebuild() const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  // The shape of this collider at the object's current scale.
  virtual ShapeDesc Shape(const Vec3& scale) const = 0;

 private:
  friend class PhysicsSystem;
  BodyId body_;
  Rigidbody* rigidbody_ = nullptr;
  BodyType bodyType_ = BodyType::Static;
  bool inWorld_ = false;
  Vec3 syncedPosition_{0.f};
  Quat syncedRotation_{1.f, 0.f, 0.f, 0.f};
  int syncedLayer_ = 0;
};

class BoxCollider : public Collider {
 public:
  static constexpr std::string_view kTypeName = "BoxCollider";
  Vec3 size{1.f};  // full size per axis, world units
  template <class B>
  static void Describe(B& t) {
    Collider::Describe(t);
    t.Field("size", &BoxCollider::size);
  }

 protected:
  ShapeDesc Shape(const Vec3& scale) const override;
};

class SphereCollider : public Collider {
 public:
  static constexpr std::string_view kTypeName = "SphereCollider";
  float radius = 0.5f;  // world units
  template <class B>
  static void Describe(B& t) {
    Collider::Describe(t);
    t.Field("radius", &SphereCollider::radius);
  }

 protected:
  ShapeDesc Shape(const Vec3& scale) const override;
};

class CapsuleCollider : public Collider {
 public:
  static constexpr std::string_view kTypeName = "CapsuleCollider";
  float radius = 0.5f;  // world units
  float height = 2.f;   // full height along local Y, caps included
  template <class B>
  static void Describe(B& t) {
    Collider::Describe(t);
    t.Field("radius", &CapsuleCollider::radius).Field("height", &CapsuleCollider::height);
  }

 protected:
  ShapeDesc Shape(const Vec3& scale) const override;
};

class Rigidbody : public Component {
 public:
  static constexpr std::string_view kTypeName = "Rigidbody";

  float mass = 1.f;               // kg
  bool isKinematic = false;       // moved only by code; pushes dynamic bodies
  bool keepUpright = false;       // rotation about Y only
  bool keepOnGround = false;      // no motion along Y (the ground plane)
  float linearDamping = 0.f;      // fraction of speed lost per second
  bool continuous = false;        // swept collision for small fast bodies
  float maxSpeed = 0.f;           // contacts never push it faster (units/s); 0 = no limit
  float friction = 0.5f;          // also how fast a push dies out on the ground plane

  template <class B>
  static void Describe(B& t) {
    t.Field("mass", &Rigidbody::mass)
        .Field("isKinematic", &Rigidbody::isKinematic)
        .Field("keepUpright", &Rigidbody::keepUpright)
        .Field("keepOnGround", &Rigidbody::keepOnGround)
        .Field("linearDamping", &Rigidbody::linearDamping)
        .Field("continuous", &Rigidbody::continuous)
        .Field("maxSpeed", &Rigidbody::maxSpeed)
        .Field("friction", &Rigidbody::friction);
  }

  Vec3 velocity() const;
  void SetVelocity(const Vec3& v);
  Vec3 angularVelocity() const;  // radians per second
  void SetAngularVelocity(const Vec3& v);
  // Moves the body to this pose during the next physics step; walls stop a dynamic body
  // short. Several calls before one step add up (each counts from the object's pose, which
  // only the step changes), so driving once per frame keeps its speed at any frame rate. An
  // object placed elsewhere by code before the step (a respawn, a correction) drops the
  // moves queued before the placement.
  void MovePosition(const Vec3& position);
  void MoveRotation(const Quat& rotation);
  // True while a MovePosition / MoveRotation waits for the next physics step.
  bool movePending() const { return hasMove_; }
  void SetKinematic(bool kinematic);

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class PhysicsSystem;
  BodyId Body() const;
  bool hasMove_ = false;
  Vec3 movePosition_{0.f};
  Vec3 moveFrom_{0.f};  // where the object was when the pending move was queued
  Quat moveRotation_{1.f, 0.f, 0.f, 0.f};
  bool moveRotationSet_ = false;
};

// Registers the physics component types for content data.
void RegisterPhysicsComponents();

}  // namespace platform
