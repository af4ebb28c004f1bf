// The WebAssembly module's entry points and its WebGL2 renderer. Built only with emscripten (see
// build_module.sh); the readers and the camera it drives are plain C++ tested natively.
//
// One Viewer per canvas owns its WebGL2 context and every GL object it made; each load replaces the model
// (the old one's buffers and textures are deleted first) and viewer_free deletes the rest with the context.

#include <GLES3/gl3.h>
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera.hpp"
#include "readers.hpp"

namespace tessary::viewer {
namespace {

// Opaque near-black background; its alpha of 1 goes with the context being made without alpha.
constexpr float kClear[4] = {0.07f, 0.07f, 0.08f, 1.0f};
// With the shader's division by pi, a face turned straight into the key light gets 0.45 + 2.2 /
// 3.14 ≈ 1.15 before the fill adds up to 0.7 / 3.14 ≈ 0.22.
constexpr float kAmbient = 0.45f;
constexpr float kKeyIntensity = 2.2f;
// Light directions are the way the light travels; the shader negates them, so this key light
// lights faces whose normals point along +y.
constexpr float kKeyDirection[3] = {-0.6f, -1.0f, -0.8f};
constexpr float kFillIntensity = 0.7f;
constexpr float kFillDirection[3] = {0.8f, -0.3f, 0.6f};
constexpr float kPointSize = 2.0f;
// Used for point clouds that have no colour per point.
constexpr float kDefaultPointColour[3] = {0.85f, 0.85f, 0.85f};

// Positions go straight through view and projection with no model matrix, and normals pass
// unchanged; locations 0 to 2 match the attribute() calls in upload_model.
const char* const kMeshVertex = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
uniform mat4 u_view;
uniform mat4 u_projection;
out vec3 v_normal;
out vec2 v_uv;
void main() {
  v_normal = a_normal;
  v_uv = a_uv;
  gl_Position = u_projection * u_view * vec4(a_position, 1.0);
}
)";

// Lambert shading with the lights' intensities over pi (a physically based diffuse term), both sides lit.
const char* const kMeshFragment = R"(#version 300 es
precision highp float;
in vec3 v_normal;
in vec2 v_uv;
uniform vec4 u_colour;
uniform bool u_textured;
uniform sampler2D u_texture;
uniform float u_ambient;
uniform vec3 u_key_direction;
uniform float u_key_intensity;
uniform vec3 u_fill_direction;
uniform float u_fill_intensity;
out vec4 colour;
void main() {
  vec3 n = normalize(v_normal);
  if (!gl_FrontFacing) n = -n;
  vec4 albedo = u_colour;
  if (u_textured) albedo *= texture(u_texture, v_uv);
  float light = u_ambient
      + u_key_intensity * max(dot(n, -normalize(u_key_direction)), 0.0) / 3.14159265
      + u_fill_intensity * max(dot(n, -normalize(u_fill_direction)), 0.0) / 3.14159265;
  colour = vec4(albedo.rgb * light, 1.0);
}
)";

// Shares location 0 for position with the mesh shader and takes colour at location 3, which
// upload_model fills with a per-point buffer or a constant.
const char* const kPointVertex = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 3) in vec3 a_colour;
uniform mat4 u_view;
uniform mat4 u_projection;
uniform float u_point_size;
out vec3 v_colour;
void main() {
  v_colour = a_colour;
  gl_Position = u_projection * u_view * vec4(a_position, 1.0);
  gl_PointSize = u_point_size;
}
)";

const char* const kPointFragment = R"(#version 300 es
precision mediump float;
in vec3 v_colour;
out vec4 colour;
void main() { colour = vec4(v_colour, 1.0); }
)";

GLuint compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

GLuint link(const char* vertex, const char* fragment) {
  const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // The shaders can be deleted once linked; the program keeps what it needs.
  glDeleteShader(vs);
  glDeleteShader(fs);
  return program;
}

GLuint upload(GLenum target, const void* data, std::size_t bytes) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  // The buffer is left bound on purpose: glVertexAttribPointer takes the bound GL_ARRAY_BUFFER,
  // and an element buffer bound while a vertex array is bound becomes part of it.
  glBindBuffer(target, buffer);
  glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
  return buffer;
}

// One draw call's GL state: its vertex array, every buffer it owns, the count of indices or
// vertices, whether it is indexed or a point cloud, and a material index that is -1 when there is
// none.
struct DrawItem {
  GLuint vao = 0;
  std::vector<GLuint> buffers;
  GLsizei count = 0;
  bool indexed = false;
  bool points = false;
  int material = -1;
};

}  // namespace

// Owns one canvas's WebGL2 context and everything drawn with it. Each method that calls GL makes
// the context current first, since several viewers may share the page; load replaces the model and
// frames the camera, render draws meshes and then points.
class Viewer {
 public:
  explicit Viewer(EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context) : context_(context) {
    make_current();
    mesh_program_ = link(kMeshVertex, kMeshFragment);
    point_program_ = link(kPointVertex, kPointFragment);
  }

  ~Viewer() {
    make_current();
    // Buffers, vertex arrays and textures go before the programs, and the context is destroyed
    // last, so every delete lands on a live context.
    release_model();
    glDeleteProgram(mesh_program_);
    glDeleteProgram(point_program_);
    emscripten_webgl_destroy_context(context_);
  }

  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  bool load(std::string_view name, const FileList& files) {
    make_current();
    // The old model goes first, so a failed load leaves nothing drawn and also clears the camera,
    // triangle count and size.
    release_model();
    ReadResult result = read_model(name, files);
    if (!result.ok()) {
      error_ = result.error;
      camera_ = Camera{};
      triangles_ = 0;
      size_[0] = size_[1] = size_[2] = 0;
      return false;
    }
    error_.clear();
    const Model& model = result.model;
    triangles_ = triangle_count(model);
    const Box box = bounds(model);
    const auto extent = box.size();
    for (int k = 0; k < 3; ++k) size_[k] = extent[static_cast<std::size_t>(k)];
    camera_.frame(box);
    upload_model(model);
    return true;
  }

  void orbit(double dx, double dy) { camera_.orbit(dx, dy); }
  void zoom(double d) { camera_.zoom(d); }
  std::uint32_t triangles() const { return triangles_; }
  const double* size() const { return size_; }
  const char* error() const { return error_.c_str(); }

  void render(int width, int height) {
    // A collapsed canvas is drawn as at least 1 by 1, so neither the viewport nor the projection
    // gets a zero width or height.
    width = std::max(width, 1);
    height = std::max(height, 1);
    make_current();
    glViewport(0, 0, width, height);
    glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
    glClearDepthf(1.0f);
    glEnable(GL_DEPTH_TEST);
    // Culling stays off because the mesh shader flips the normal on back faces and lights both
    // sides, so open shells stay visible from inside.
    glDisable(GL_CULL_FACE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const Mat4 view = camera_.view();
    const Mat4 projection = camera_.projection(width, height);

    glUseProgram(mesh_program_);
    set_camera(mesh_program_, view, projection);
    glUniform1f(glGetUniformLocation(mesh_program_, "u_ambient"), kAmbient);
    glUniform3fv(glGetUniformLocation(mesh_program_, "u_key_direction"), 1, kKeyDirection);
    glUniform1f(glGetUniformLocation(mesh_program_, "u_key_intensity"), kKeyIntensity);
    glUniform3fv(glGetUniformLocation(mesh_program_, "u_fill_direction"), 1, kFillDirection);
    glUniform1f(glGetUniformLocation(mesh_program_, "u_fill_intensity"), kFillIntensity);
    // The sampler reads unit 0, the unit each textured item binds below.
    glUniform1i(glGetUniformLocation(mesh_program_, "u_texture"), 0);
    const GLint colour = glGetUniformLocation(mesh_program_, "u_colour");
    const GLint textured = glGetUniformLocation(mesh_program_, "u_textured");
    for (const auto& item : items_) {
      if (item.points) continue;
      // A material index out of range, or -1, draws with a default Material.
      const Material material = item.material >= 0 && item.material < static_cast<int>(materials_.size())
                                    ? materials_[static_cast<std::size_t>(item.material)]
                                    : Material{};
      glUniform4fv(colour, 1, material.base_colour.data());
      // An entry of 0 in textures_ stands for a model texture with no pixels, so such a material
      // is drawn untextured.
      const bool has_texture = material.texture >= 0 &&
                               material.texture < static_cast<int>(textures_.size()) &&
                               textures_[static_cast<std::size_t>(material.texture)] != 0;
      glUniform1i(textured, has_texture ? 1 : 0);
      if (has_texture) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures_[static_cast<std::size_t>(material.texture)]);
      }
      glBindVertexArray(item.vao);
      if (item.indexed) {
        glDrawElements(GL_TRIANGLES, item.count, GL_UNSIGNED_INT, nullptr);
      } else {
        glDrawArrays(GL_TRIANGLES, 0, item.count);
      }
    }

    // Point clouds are drawn in a second pass with their own program, after every mesh.
    glUseProgram(point_program_);
    set_camera(point_program_, view, projection);
    glUniform1f(glGetUniformLocation(point_program_, "u_point_size"), kPointSize);
    for (const auto& item : items_) {
      if (!item.points) continue;
      glBindVertexArray(item.vao);
      glDrawArrays(GL_POINTS, 0, item.count);
    }
    glBindVertexArray(0);
  }

 private:
  void make_current() { emscripten_webgl_make_context_current(context_); }

  static void set_camera(GLuint program, const Mat4& view, const Mat4& projection) {
    glUniformMatrix4fv(glGetUniformLocation(program, "u_view"), 1, GL_FALSE, view.data());
    glUniformMatrix4fv(glGetUniformLocation(program, "u_projection"), 1, GL_FALSE, projection.data());
  }

  void upload_model(const Model& model) {
    materials_ = model.materials;
    // textures_ gets one entry per model texture, 0 for an empty one, so a material's texture
    // index addresses the same slot.
    for (const auto& texture : model.textures) {
      GLuint name = 0;
      if (!texture.rgba.empty()) {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.width, texture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texture.rgba.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
      }
      textures_.push_back(name);
    }
    for (const auto& mesh : model.meshes) {
      DrawItem item;
      // The vertex array is bound before any buffer so each attribute and the element buffer are
      // recorded in it.
      glGenVertexArrays(1, &item.vao);
      glBindVertexArray(item.vao);
      const std::size_t vertices = mesh.positions.size() / 3;
      attribute(item, 0, 3, mesh.positions);
      attribute(item, 1, 3, mesh.normals);
      // Texture coordinates are used only at exactly two per vertex; otherwise the disabled
      // location 2 reads the constant (0, 0).
      if (mesh.uvs.size() == vertices * 2) {
        attribute(item, 2, 2, mesh.uvs);
      } else {
        glVertexAttrib2f(2, 0, 0);
      }
      item.indexed = !mesh.indices.empty();
      if (item.indexed) {
        item.buffers.push_back(upload(GL_ELEMENT_ARRAY_BUFFER, mesh.indices.data(),
                                      mesh.indices.size() * sizeof(std::uint32_t)));
      }
      // Counts indices when there are any, else vertices: 36 position floats and no indices draw
      // 12 vertices, four triangles.
      item.count = static_cast<GLsizei>(item.indexed ? mesh.indices.size() : vertices);
      item.material = mesh.material;
      items_.push_back(std::move(item));
    }
    for (const auto& cloud : model.clouds) {
      DrawItem item;
      item.points = true;
      glGenVertexArrays(1, &item.vao);
      glBindVertexArray(item.vao);
      attribute(item, 0, 3, cloud.positions);
      const std::size_t points = cloud.positions.size() / 3;
      // Colours are taken only at three per point, uploaded as unsigned bytes that GL_TRUE maps
      // from 0 to 255 onto 0 to 1.
      if (cloud.colours.size() == points * 3) {
        item.buffers.push_back(upload(GL_ARRAY_BUFFER, cloud.colours.data(), cloud.colours.size()));
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, 3, GL_UNSIGNED_BYTE, GL_TRUE, 0, nullptr);
      } else {
        glVertexAttrib3fv(3, kDefaultPointColour);
      }
      item.count = static_cast<GLsizei>(points);
      items_.push_back(std::move(item));
    }
    glBindVertexArray(0);
  }

  static void attribute(DrawItem& item, GLuint location, GLint size, const std::vector<float>& values) {
    item.buffers.push_back(upload(GL_ARRAY_BUFFER, values.data(), values.size() * sizeof(float)));
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, nullptr);
  }

  void release_model() {
    for (auto& item : items_) {
      // Each item frees every buffer it owns along with its vertex array; texture slots holding 0
      // were never made and are skipped.
      glDeleteBuffers(static_cast<GLsizei>(item.buffers.size()), item.buffers.data());
      glDeleteVertexArrays(1, &item.vao);
    }
    items_.clear();
    for (const GLuint texture : textures_) {
      if (texture != 0) glDeleteTextures(1, &texture);
    }
    textures_.clear();
    materials_.clear();
  }

  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context_;
  GLuint mesh_program_ = 0;
  GLuint point_program_ = 0;
  std::vector<DrawItem> items_;
  std::vector<GLuint> textures_;
  std::vector<Material> materials_;
  Camera camera_;
  std::uint32_t triangles_ = 0;
  double size_[3] = {0, 0, 0};
  // Empty after a successful load; error() hands out its c_str, which changes with the next load.
  std::string error_;
};

}  // namespace tessary::viewer

using tessary::viewer::Viewer;

extern "C" {

// The canvas by CSS selector; null when it cannot give a WebGL2 context.
EMSCRIPTEN_KEEPALIVE Viewer* viewer_new(const char* canvas_selector) {
  // Asks for WebGL 2.0 with depth and antialiasing and no alpha channel, so the canvas does not
  // blend with the page behind it.
  EmscriptenWebGLContextAttributes attributes;
  emscripten_webgl_init_context_attributes(&attributes);
  attributes.majorVersion = 2;
  attributes.minorVersion = 0;
  attributes.alpha = false;
  attributes.depth = true;
  attributes.antialias = true;
  // Frames are drawn only when something changed, so the last one must stay readable (and visible)
  // until the next; it also lets a picture of the canvas be taken.
  attributes.preserveDrawingBuffer = true;
  const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
      emscripten_webgl_create_context(canvas_selector, &attributes);
  // A failed creation gives a handle of zero or less.
  if (context <= 0) return nullptr;
  // Ownership passes to the caller, who must hand the pointer back to viewer_free.
  return std::make_unique<Viewer>(context).release();
}

// The model's file name and the gathered files (the model first). 0 when it loaded; otherwise
// viewer_error says why.
EMSCRIPTEN_KEEPALIVE int viewer_load(Viewer* viewer, const char* name, int count, const char* const* names,
                                     const std::uint8_t* const* data, const std::uint32_t* sizes) {
  tessary::viewer::FileList files;
  for (int i = 0; i < count; ++i) {
    // Each file is paired with its name and a Bytes of its size, in the caller's order, so the
    // model stays first.
    files.files.push_back({names[i], tessary::viewer::Bytes(data[i], sizes[i])});
  }
  // 0 for success and 1 for failure, with the message kept for viewer_error.
  return viewer->load(name, files) ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE const char* viewer_error(Viewer* viewer) {
  return viewer->error();
}
EMSCRIPTEN_KEEPALIVE void viewer_orbit(Viewer* viewer, double dx, double dy) {
  viewer->orbit(dx, dy);
}
EMSCRIPTEN_KEEPALIVE void viewer_zoom(Viewer* viewer, double delta) {
  viewer->zoom(delta);
}
EMSCRIPTEN_KEEPALIVE void viewer_render(Viewer* viewer, int width, int height) {
  viewer->render(width, height);
}
EMSCRIPTEN_KEEPALIVE std::uint32_t viewer_triangles(Viewer* viewer) {
  return viewer->triangles();
}
// Three doubles: the model's extent along x, y and z.
EMSCRIPTEN_KEEPALIVE const double* viewer_size(Viewer* viewer) {
  return viewer->size();
}
EMSCRIPTEN_KEEPALIVE void viewer_free(Viewer* viewer) {
  // The temporary unique_ptr deletes the viewer at the end of the statement, running ~Viewer and
  // destroying the context; a null pointer deletes nothing.
  std::unique_ptr<Viewer>{viewer};
}

}  // extern "C"
