#version 330 core
// Packed-alpha frames: each decoded NV12 frame carries the colour picture and
// its alpha picture side by side. The renderers unpack them on the CPU into
// one premultiplied RGBA picture of the canvas square and draw it here. The
// program compiles this file twice, once with PACKED_VERTEX and once with
// PACKED_FRAGMENT defined, and calls packedVertex or packedFragment from
// that stage's main.
//
// Input: unit 0 the picture (RGBA8, rows top first, linearly filtered and
// clamped at its edges). Output: premultiplied colour, blending off. The
// fragment stage is a single read at a coordinate interpolated as it is, so
// that a software rasteriser can draw it on its fast path.

#ifdef PACKED_VERTEX
// Where in the picture this point lies: (0, 0) at the top left.
out vec2 picturePoint;

// A 4-vertex strip from the vertex index alone, covering the viewport; the
// picture's top maps to the top of the window.
void packedVertex() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
  picturePoint = vec2(corner.x, 1.0 - corner.y);
}
#endif

#ifdef PACKED_FRAGMENT
in vec2 picturePoint;
uniform sampler2D picture;
layout(location = 0) out vec4 fragColor;

void packedFragment() {
  fragColor = texture(picture, picturePoint);
}
#endif
