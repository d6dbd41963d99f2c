# Other portions of this package (an installed module, say) are found too.
__path__ = __import__("pkgutil").extend_path(__path__, __name__)
