#pragma once
// A material's share of the GL state: its texture, kept in the current context between
// frames. The material's colours as GL takes them are plain numbers
// (CrMShader::GetGLMaterial); the drawing passes set them with the rest of their state.
class CrMShader;

// Makes the material's texture the current context's texture, with texturing on: an
// ordinary repeating texture (linear filters when the texture switch is 2) for kind 0, a
// sphere-mapped reflection texture otherwise. Nothing without pixels.
//
// The picture is uploaded once per context into a texture object that hangs on the
// material (CrMShader::TextureCache) and is only bound in later frames, until what the
// upload was made of changes: the material's texture generation (new pixels, a picture
// changed in place, a new size or kind), the filters the texture switch asks for, or the
// layer's colour maps. The context's state afterwards is the same whether the picture was
// uploaded or only bound. The texture objects go when the material goes.
void CrBindMaterialTexture(const CrMShader& shader);
