#pragma once

// OpenSSL 3's RC4, the yardstick the benchmarks hold CryptBytes and the import against.
// RC4 lives in the legacy provider, and once that is loaded the default one has to be loaded
// beside it explicitly. The key length is always set before the key is given, so a key of any
// length works, not only RC4's default 16 bytes.

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <cstddef>

class OpenSslRc4
{
public:
    explicit OpenSslRc4(const QByteArray &key)
        : m_key(key)
    {
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_standard = OSSL_PROVIDER_load(nullptr, "default");
        m_cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
        m_context = EVP_CIPHER_CTX_new();
        m_ready = m_legacy && m_standard && m_cipher && m_context
                  && EVP_EncryptInit_ex2(m_context, m_cipher, nullptr, nullptr, nullptr) > 0
                  && EVP_CIPHER_CTX_set_key_length(m_context, int(m_key.size())) > 0 && restart();
    }
    ~OpenSslRc4()
    {
        EVP_CIPHER_CTX_free(m_context);
        EVP_CIPHER_free(m_cipher);
        if (m_standard)
            OSSL_PROVIDER_unload(m_standard);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
    }
    OpenSslRc4(const OpenSslRc4 &) = delete;
    OpenSslRc4 &operator=(const OpenSslRc4 &) = delete;

    // True once the providers, the cipher and the key are all in place.
    bool isReady() const { return m_ready; }

    // Starts the keystream afresh from the key, as a new cipher run over a whole file would.
    bool restart()
    {
        return m_context
               && EVP_EncryptInit_ex2(m_context, nullptr, reinterpret_cast<const unsigned char *>(m_key.constData()),
                                      nullptr, nullptr)
                      > 0;
    }

    // Applies the keystream to data in place, carrying on from where the last call stopped.
    // RC4 enciphers and deciphers alike, so this does either.
    bool apply(unsigned char *data, std::size_t size)
    {
        if (!m_ready)
            return false;
        // EVP_EncryptUpdate counts in int; larger buffers go through in pieces.
        constexpr std::size_t Piece = std::size_t(INT_MAX) & ~std::size_t(0xFFFF);
        while (size > 0) {
            const std::size_t piece = size < Piece ? size : Piece;
            int written = 0;
            if (EVP_EncryptUpdate(m_context, data, &written, data, int(piece)) <= 0 || std::size_t(written) != piece)
                return false;
            data += piece;
            size -= piece;
        }
        return true;
    }
    bool apply(QByteArray &data)
    {
        return apply(reinterpret_cast<unsigned char *>(data.data()), std::size_t(data.size()));
    }

private:
    QByteArray m_key;
    OSSL_PROVIDER *m_legacy = nullptr;
    OSSL_PROVIDER *m_standard = nullptr;
    EVP_CIPHER *m_cipher = nullptr;
    EVP_CIPHER_CTX *m_context = nullptr;
    bool m_ready = false;
};
