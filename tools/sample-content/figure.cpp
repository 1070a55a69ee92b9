#include "figure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "bark.h"

namespace sample_content {
namespace {

// ---- Geometry, in units of the canvas side with y growing downwards ----

struct Point {
  double x = 0, y = 0;
};

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Hip, knee and foot.
using Leg = std::array<Point, 3>;

// Everything that moves. Legs are, in drawing order, back far, front far,
// back near and front near.
struct Shape {
  Point body;
  double body_rx = 0, body_ry = 0, body_angle = 0;
  Point head;
  double head_r = 0;
  double ear_angle = 0;
  std::array<Leg, 4> legs;
  Point tail;
  double tail_angle = 0, tail_curl = 0;
  double blink = 0, mouth = 0;
};

constexpr double kFoot = kAnchorY - 0.032;

Shape rest(Pose pose) {
  switch (pose) {
    case Pose::stand:
      return {{0.47, 0.60},
              0.20,
              0.105,
              0,
              {0.69, 0.44},
              0.105,
              0.35,
              {Leg{{{0.36, 0.63}, {0.37, 0.74}, {0.38, kFoot}}},
               Leg{{{0.55, 0.63}, {0.56, 0.74}, {0.57, kFoot}}},
               Leg{{{0.33, 0.64}, {0.33, 0.74}, {0.34, kFoot}}},
               Leg{{{0.59, 0.64}, {0.60, 0.74}, {0.61, kFoot}}}},
              {0.29, 0.56},
              -2.2,
              0.5};
    case Pose::sit:
      return {{0.44, 0.66},
              0.15,
              0.12,
              -0.75,
              {0.56, 0.36},
              0.105,
              0.2,
              {Leg{{{0.38, 0.75}, {0.47, 0.80}, {0.42, kFoot}}},
               Leg{{{0.52, 0.60}, {0.53, 0.72}, {0.54, kFoot}}},
               Leg{{{0.35, 0.76}, {0.45, 0.81}, {0.40, kFoot}}},
               Leg{{{0.56, 0.61}, {0.57, 0.72}, {0.58, kFoot}}}},
              {0.31, 0.81},
              -2.95,
              0.25};
    case Pose::lie:
      return {{0.46, 0.775},
              0.21,
              0.075,
              0,
              {0.69, 0.70},
              0.10,
              0.5,
              {Leg{{{0.36, 0.80}, {0.44, 0.83}, {0.50, kFoot}}},
               Leg{{{0.58, 0.80}, {0.66, 0.83}, {0.74, kFoot}}},
               Leg{{{0.33, 0.81}, {0.41, 0.835}, {0.47, kFoot}}},
               Leg{{{0.61, 0.81}, {0.69, 0.835}, {0.77, kFoot}}}},
              {0.26, 0.79},
              -3.05,
              0.3};
  }
  return {};
}

Shape blend(const Shape& a, const Shape& b, double t) {
  Shape s;
  s.body = lerp(a.body, b.body, t);
  s.body_rx = lerp(a.body_rx, b.body_rx, t);
  s.body_ry = lerp(a.body_ry, b.body_ry, t);
  s.body_angle = lerp(a.body_angle, b.body_angle, t);
  s.head = lerp(a.head, b.head, t);
  s.head_r = lerp(a.head_r, b.head_r, t);
  s.ear_angle = lerp(a.ear_angle, b.ear_angle, t);
  for (size_t l = 0; l < s.legs.size(); ++l)
    for (size_t j = 0; j < 3; ++j) s.legs[l][j] = lerp(a.legs[l][j], b.legs[l][j], t);
  s.tail = lerp(a.tail, b.tail, t);
  s.tail_angle = lerp(a.tail_angle, b.tail_angle, t);
  s.tail_curl = lerp(a.tail_curl, b.tail_curl, t);
  return s;
}

double wave(double cycles, double phase) { return std::sin(2 * std::numbers::pi * cycles * phase); }

// A bump from 0 up to 1 and back over [from, from + width] of the phase.
double bump(double phase, double from, double width) {
  const double x = (phase - from) / width;
  return x <= 0 || x >= 1 ? 0 : std::sin(std::numbers::pi * x);
}

// Every motion of a loop is a whole number of cycles that starts at zero, so
// the first frame is the rest shape and the loop closes on itself.
Shape shape_at(const ClipPlan& clip, uint32_t index) {
  Shape s;
  if (clip.loop()) {
    const double phase = static_cast<double>(index) / clip.frames;
    s = rest(clip.start);
    const double breath = wave(2, phase);
    s.body_ry += 0.004 * breath;
    s.body.y -= 0.002 * breath;
    s.head.y += (clip.variant % 2 ? 0.005 : -0.005) * wave(1, phase);
    s.tail_angle += (clip.start == Pose::lie ? 0.15 : 0.3) * wave(2 + clip.variant, phase);
    s.blink = bump(phase, clip.variant % 2 ? 0.55 : 0.2, 0.1);
  } else {
    const double t = clip.frames > 1 ? static_cast<double>(index) / (clip.frames - 1) : 1;
    s = blend(rest(clip.start), rest(clip.end), t * t * (3 - 2 * t));
  }
  if (clip.bark) {
    s.mouth = bark_envelope(*clip.bark, index * 1000.0 / kFps);
    s.head.y -= 0.012 * s.mouth;
    s.ear_angle += 0.3 * s.mouth;
  }
  return s;
}

// ---- Rasterising, in pixels ----

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive

  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The smallest box holding both.
Box joined(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// A disc, a capsule (a segment with a radius) or a rotated ellipse.
struct Part {
  enum Kind { disc, capsule, ellipse } kind;
  Point a, b;  // centre; the capsule's second end
  double rx, ry, angle;
};

Part grown(Part p, double by) {
  p.rx += by;
  p.ry += by;
  return p;
}

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// Signed distance in pixels from a part's edge, negative inside; exact for
// discs and capsules, a close estimate near the edge of an ellipse.
class Distance {
 public:
  explicit Distance(const Part& p) : p_(p), cos_(std::cos(p.angle)), sin_(std::sin(p.angle)) {}

  double operator()(double x, double y) const {
    const double dx = x - p_.a.x, dy = y - p_.a.y;
    switch (p_.kind) {
      case Part::disc:
        return length(dx, dy) - p_.rx;
      case Part::capsule: {
        const double sx = p_.b.x - p_.a.x, sy = p_.b.y - p_.a.y;
        const double len2 = sx * sx + sy * sy;
        const double h = len2 > 0 ? std::clamp((dx * sx + dy * sy) / len2, 0.0, 1.0) : 0;
        return length(dx - sx * h, dy - sy * h) - p_.rx;
      }
      case Part::ellipse: {
        const double qx = dx * cos_ + dy * sin_, qy = -dx * sin_ + dy * cos_;
        const double k0 = length(qx / p_.rx, qy / p_.ry);
        const double k1 = length(qx / (p_.rx * p_.rx), qy / (p_.ry * p_.ry));
        return k1 > 0 ? k0 * (k0 - 1) / k1 : -std::min(p_.rx, p_.ry);
      }
    }
    return 0;
  }

 private:
  Part p_;
  double cos_, sin_;
};

Box bounds(const Part& p, int side) {
  const double reach = std::max(p.rx, p.ry) + 2;
  const Point other = p.kind == Part::capsule ? p.b : p.a;
  auto low = [&](double a, double b) {
    return std::clamp(static_cast<int>(std::floor(std::min(a, b) - reach)), 0, side);
  };
  auto high = [&](double a, double b) {
    return std::clamp(static_cast<int>(std::ceil(std::max(a, b) + reach)), 0, side);
  };
  return {low(p.a.x, other.x), low(p.a.y, other.y), high(p.a.x, other.x), high(p.a.y, other.y)};
}

std::array<float, 3> channels(Rgb rgb) {
  return {static_cast<float>(rgb.r), static_cast<float>(rgb.g), static_cast<float>(rgb.b)};
}

// Straight-alpha colour planes, composited with "over", and the picture
// converted from them. Frames reuse both: clearing resets only the pixels
// painted since the last clear, and converting covers only those and the ones
// the previous picture had painted; every other pixel already holds the clear
// colour in the planes and in the picture.
class Canvas {
 public:
  Canvas(int side, Rgb clear)
      : side_(side),
        clear_(channels(clear)),
        colour_(static_cast<size_t>(side) * side, clear_),
        alpha_(static_cast<size_t>(side) * side, 0.0f),
        shown_{0, 0, side, side} {
    picture_.side = side;
    picture_.rgba.resize(alpha_.size() * 4);
  }

  void clear() {
    for (int y = painted_.y0; y < painted_.y1; ++y) {
      const size_t from = static_cast<size_t>(y) * side_ + painted_.x0;
      const size_t to = static_cast<size_t>(y) * side_ + painted_.x1;
      std::fill(colour_.begin() + from, colour_.begin() + to, clear_);
      std::fill(alpha_.begin() + from, alpha_.begin() + to, 0.0f);
    }
    painted_ = {};
  }

  // Fills the part with an antialiased edge: coverage is how far the pixel
  // centre lies inside the edge, over one pixel.
  void fill(const Part& part, Rgb rgb) {
    const Box box = bounds(part, side_);
    const Distance distance(part);
    const std::array<float, 3> src = channels(rgb);
    for (int y = box.y0; y < box.y1; ++y) {
      for (int x = box.x0; x < box.x1; ++x) {
        const float cover =
            static_cast<float>(std::clamp(0.5 - distance(x + 0.5, y + 0.5), 0.0, 1.0));
        if (cover <= 0) continue;
        const size_t i = static_cast<size_t>(y) * side_ + x;
        float* colour = colour_[i].data();
        if (cover == 1) {
          std::copy(src.begin(), src.end(), colour);
          alpha_[i] = 1;
          continue;
        }
        const float under = alpha_[i] * (1 - cover);
        const float out = cover + under;
        for (size_t c = 0; c < 3; ++c) colour[c] = (src[c] * cover + colour[c] * under) / out;
        alpha_[i] = out;
      }
    }
    painted_ = joined(painted_, box);
  }

  const Image& image() {
    const Box box = joined(painted_, shown_);
    for (int y = box.y0; y < box.y1; ++y) {
      for (int x = box.x0; x < box.x1; ++x) {
        const size_t i = static_cast<size_t>(y) * side_ + x;
        const float* colour = colour_[i].data();
        uint8_t* out = picture_.rgba.data() + i * 4;
        for (size_t c = 0; c < 3; ++c) out[c] = to_byte(colour[c]);
        out[3] = to_byte(alpha_[i] * 255);
      }
    }
    shown_ = painted_;
    return picture_;
  }

 private:
  static uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
  }

  int side_;
  std::array<float, 3> clear_;
  std::vector<std::array<float, 3>> colour_;
  std::vector<float> alpha_;
  Image picture_;
  Box painted_;  // the pixels of the planes that may differ from clear
  Box shown_;    // the pixels of the picture that may differ from clear
};

class Painter {
 public:
  Painter(Canvas& canvas, const Look& look, int side)
      : canvas_(canvas), look_(look), side_(side), outline_(0.011 * side) {}

  Point at(Point p) const { return {p.x * side_, p.y * side_}; }
  double len(double v) const { return v * side_; }

  // The part over a slightly larger copy of itself in the outline colour.
  void outlined(const Part& part, Rgb rgb) {
    canvas_.fill(grown(part, outline_), look_.outline);
    canvas_.fill(part, rgb);
  }

  void leg(const Leg& leg, Rgb rgb) {
    const double r = len(0.032);
    for (size_t j = 0; j + 1 < leg.size(); ++j)
      canvas_.fill({Part::capsule, at(leg[j]), at(leg[j + 1]), r + outline_, 0, 0}, look_.outline);
    for (size_t j = 0; j + 1 < leg.size(); ++j)
      canvas_.fill({Part::capsule, at(leg[j]), at(leg[j + 1]), r, 0, 0}, rgb);
  }

  // A point of the head, given in head radii from its centre.
  Point on_head(const Shape& s, double dx, double dy) const {
    const double r = s.head_r * look_.head_scale;
    return at({s.head.x + dx * r, s.head.y + dy * r});
  }

  void draw(const Shape& s) {
    const Point mid = {s.tail.x + 0.07 * std::cos(s.tail_angle),
                       s.tail.y + 0.07 * std::sin(s.tail_angle)};
    const double tip_angle = s.tail_angle + s.tail_curl;
    const Point tip = {mid.x + 0.07 * std::cos(tip_angle), mid.y + 0.07 * std::sin(tip_angle)};
    const double tail_r = len(0.02);
    canvas_.fill({Part::capsule, at(s.tail), at(mid), tail_r + outline_, 0, 0}, look_.outline);
    canvas_.fill({Part::capsule, at(mid), at(tip), tail_r + outline_, 0, 0}, look_.outline);
    canvas_.fill({Part::capsule, at(s.tail), at(mid), tail_r, 0, 0}, look_.coat);
    canvas_.fill({Part::capsule, at(mid), at(tip), tail_r, 0, 0}, look_.coat);

    leg(s.legs[0], look_.ear);
    leg(s.legs[1], look_.ear);
    // The neck runs from the front of the body into the head, under both.
    const double c = std::cos(s.body_angle), sn = std::sin(s.body_angle);
    const double fx = 0.55 * s.body_rx, fy = -0.35 * s.body_ry;
    const Point base = {s.body.x + fx * c - fy * sn, s.body.y + fx * sn + fy * c};
    outlined({Part::capsule, at(base), at(s.head), len(0.055), len(0.055), 0}, look_.coat);
    outlined({Part::ellipse, at(s.body), {}, len(s.body_rx), len(s.body_ry), s.body_angle},
             look_.coat);
    const double down = 0.45 * s.body_ry;
    canvas_.fill({Part::ellipse,
                  at({s.body.x - down * sn, s.body.y + down * c}),
                  {},
                  len(0.7 * s.body_rx),
                  len(0.45 * s.body_ry),
                  s.body_angle},
                 look_.belly);
    leg(s.legs[2], look_.coat);
    leg(s.legs[3], look_.coat);

    const double r = len(s.head_r * look_.head_scale);
    outlined({Part::disc, on_head(s, 0, 0), {}, r, r, 0}, look_.coat);
    if (s.mouth > 0.02)
      outlined({Part::ellipse, on_head(s, 0.78, 0.58), {}, 0.3 * r, (0.05 + 0.25 * s.mouth) * r, 0},
               look_.mouth);
    outlined({Part::ellipse, on_head(s, 0.75, 0.28), {}, 0.5 * r, 0.34 * r, 0}, look_.belly);
    canvas_.fill({Part::disc, on_head(s, 1.2, 0.12), {}, 0.13 * r, 0.13 * r, 0}, look_.outline);
    canvas_.fill({Part::ellipse,
                  on_head(s, 0.38, -0.18),
                  {},
                  0.11 * r,
                  std::max(0.13 * (1 - 0.9 * s.blink), 0.015) * r,
                  0},
                 look_.outline);
    outlined({Part::ellipse, on_head(s, -0.3, -0.5), {}, 0.22 * r, 0.5 * r, s.ear_angle},
             look_.ear);
  }

 private:
  Canvas& canvas_;
  const Look& look_;
  int side_;
  double outline_;
};

constexpr Look kLooks[] = {
    {{214, 140, 66}, {246, 218, 176}, {150, 88, 44}, {58, 36, 24}, {150, 40, 46}, 1},
    {{150, 150, 162}, {226, 226, 232}, {96, 96, 112}, {40, 40, 50}, {150, 40, 46}, 1},
    {{232, 206, 158}, {250, 242, 226}, {184, 140, 92}, {70, 52, 36}, {150, 40, 46}, 1},
    {{128, 80, 48}, {206, 160, 120}, {84, 50, 30}, {38, 24, 16}, {150, 40, 46}, 1},
};

}  // namespace

Look look_for(uint64_t seed) {
  uint64_t state = seed;
  Look look = kLooks[next_random(state) % std::size(kLooks)];
  look.head_scale = 0.92 + 0.16 * next_unit(state);
  return look;
}

struct FrameDrawer::State {
  Look look;
  int side;
  Canvas canvas;
};

FrameDrawer::FrameDrawer(const Look& look, int side)
    : state_(new State{look, side, Canvas(side, look.outline)}) {}

FrameDrawer::~FrameDrawer() = default;

const Image& FrameDrawer::draw(const ClipPlan& clip, uint32_t index) {
  State& s = *state_;
  s.canvas.clear();
  Painter(s.canvas, s.look, s.side).draw(shape_at(clip, index));
  return s.canvas.image();
}

}  // namespace sample_content
