#!/usr/bin/python3
"""Seals push payloads the way the relay does, with an implementation independent of ours.

Usage: seal_push.py KEY_HEX [AAD]  (plaintext on stdin; base64 of nonce|ciphertext|tag on stdout)
"""
import base64
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

key = bytes.fromhex(sys.argv[1])
aad = sys.argv[2].encode() if len(sys.argv) > 2 else b"velmo-push-v1"
plain = sys.stdin.buffer.read()
nonce = os.urandom(12)
sealed = nonce + AESGCM(key).encrypt(nonce, plain, aad)  # ciphertext followed by the 16-byte tag
sys.stdout.write(base64.b64encode(sealed).decode())
