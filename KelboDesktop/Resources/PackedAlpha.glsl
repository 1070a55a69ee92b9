#version 330 core
// Packed-alpha frames: each decoded NV12 frame carries the colour picture and
// its alpha picture side by side. The program compiles this file twice, once
// with PACKED_VERTEX and once with PACKED_FRAGMENT defined, and calls
// packedVertex or packedFragment from that stage's main.
//
// Inputs: unit 0 the Y plane (R8), unit 1 the CbCr plane (RG8), each at its
// own size; the Regions block (std140, 48 bytes): the colour and alpha
// rectangles as x, y, width, height over the encoded frame (top-left
// origin), and half a luma texel. Output: premultiplied colour, blending off.

layout(std140) uniform Regions {
  vec4 rgb;
  vec4 alpha;
  vec2 halfTexel;
} regions;

#ifdef PACKED_VERTEX
// Where in the canvas this point lies: (0, 0) at the top left.
out vec2 canvasPoint;

// A 4-vertex strip from the vertex index alone, covering the viewport; the
// canvas top maps to the top of the window.
void packedVertex() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
  canvasPoint = vec2(corner.x, 1.0 - corner.y);
}
#endif

#ifdef PACKED_FRAGMENT
in vec2 canvasPoint;
uniform sampler2D lumaPlane;
uniform sampler2D chromaPlane;
layout(location = 0) out vec4 fragColor;

// The point of `rect` at `point`, kept `margin` inside it so that filtering
// never reaches the neighbouring picture.
vec2 inside(vec4 rect, vec2 point, vec2 margin) {
  vec2 low = rect.xy + margin;
  vec2 high = rect.xy + rect.zw - margin;
  return clamp(rect.xy + point * rect.zw, low, high);
}

// Limited-range luma (16...235) to 0...1.
float limitedLuma(float sample) {
  return clamp((sample * 255.0 - 16.0) / 219.0, 0.0, 1.0);
}

void packedFragment() {
  vec2 colourAt = inside(regions.rgb, canvasPoint, regions.halfTexel);
  vec2 chromaAt = inside(regions.rgb, canvasPoint, regions.halfTexel * 2.0);
  vec2 alphaAt = inside(regions.alpha, canvasPoint, regions.halfTexel);

  float y = (texture(lumaPlane, colourAt).r * 255.0 - 16.0) / 219.0;
  vec2 cbcr = (texture(chromaPlane, chromaAt).rg * 255.0 - 128.0) / 224.0;
  // BT.709.
  vec3 rgb = vec3(y + 1.5748 * cbcr.y,
                  y - 0.187324 * cbcr.x - 0.468124 * cbcr.y,
                  y + 1.8556 * cbcr.x);
  float opacity = limitedLuma(texture(lumaPlane, alphaAt).r);
  fragColor = vec4(clamp(rgb, 0.0, 1.0) * opacity, opacity);
}
#endif
