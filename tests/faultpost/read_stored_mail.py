"""Prints what a mail reader sees in a stored message, decoded by Python's
own mail parser: one "name=value" line per field, each value as the
hexadecimal form of its UTF-8 bytes (attachments: of their raw bytes), so
that any character survives the trip.

    read_stored_mail.py MESSAGE.eml
"""
import email
import email.policy
import sys


def show(name, value):
    data = value if isinstance(value, bytes) else str(value).encode("utf-8")
    print(f"{name}={data.hex()}")


def main(path):
    with open(path, "rb") as stored:
        message = email.message_from_binary_file(stored, policy=email.policy.default)
    show("subject", message["Subject"])
    sender = message["From"].addresses[0]
    show("from_name", sender.display_name)
    show("from_address", sender.addr_spec)
    show("reply_to", message["Reply-To"].addresses[0].addr_spec)
    show("to", ",".join(a.addr_spec for a in message["To"].addresses))
    show("x_mailer", message["X-Mailer"])
    show("x_priority", message.get("X-Priority", ""))
    show("date_present", "yes" if message["Date"] is not None else "no")
    show("message_id", message.get("Message-ID", ""))
    for part in message.walk():
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            show("attachment_name", part.get_filename())
            show("attachment_bytes", part.get_payload(decode=True))
        else:
            show("body", part.get_content())
            show("body_charset", part.get_content_charset())
    print("end")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
