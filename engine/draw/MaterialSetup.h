#pragma once
// A material's share of the GL state: its texture, uploaded to the current context. The
// material's colours as GL takes them are plain numbers (CrMShader::GetGLMaterial); the
// drawing passes set them with the rest of their state.
class CrMShader;

// Uploads the material's texture to the current OpenGL context: an ordinary repeating
// texture (linear filters when the texture switch is 2) for kind 0, a sphere-mapped
// reflection texture otherwise. Nothing without pixels.
void CrUploadTexture(const CrMShader& shader);
